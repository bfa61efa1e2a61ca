// Builds the demo update: a small package of every kind of entry, appended to a stub image.
// Usage: demo_package.exe STUB.exe OUTPUT.exe
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "authoring/lib/package_writer.h"

namespace {

// Builds a demo update and writes it to disk: DemoPackage fills a definition with one entry of
// each table (an update record, a stored addition, a deletion), WritePackage turns it into bytes,
// and AppendToStub puts them after the stub's image. The stub is read whole and must be exactly
// PACKAGE_OFFSET bytes long, because the package is read from that offset. Text copies a string's
// bytes unchanged, so the Japanese literals go into the package in this source file's own
// encoding.
zev::Bytes Text(const std::string& text) { return zev::Bytes(text.begin(), text.end()); }

// Holds only in-memory values; whether the target folder or its files exist matters only when the
// update is run, not when it is built.
zev::PackageDefinition DemoPackage()
{
    const zev::Bytes oldProgram = Text("demo program, version 1.0\r\n");
    zev::PackageDefinition definition;
    definition.title = "デモ製品";
    definition.oldVersion = "1.0";
    definition.newVersion = "1.1";
    definition.copyright = "Copyright (C) 2024 zev デモ";
    definition.folder.kind = FOLDER_FIXED;
    definition.folder.index = BASE_FOLDER_PROGRAM_FILES;
    definition.folder.path = "DemoApp";
    definition.runCheck.kind = RUNCHECK_PROCESS;
    definition.runCheck.windowTitle = "demo.exe";
    definition.runCheck.wait = 1;
    definition.launchProgram = "demo.exe";
    definition.documentBefore = "デモ製品を 1.1 に更新します。\r\n更新の前に製品を終了してください。";
    definition.documentAfter = "更新が終わりました。";
    definition.verificationMode = VERIFY_MD5;
    // "1.0" becomes "1.1": the first 24 bytes are kept, the rest is new.
    definition.updates.push_back({"demo.exe", zev::Md5Of(oldProgram), 0x01DA000000000000ull,
                            zev::WriteDiffRecord(8, {zev::CopyBlocks(0, 3), zev::LiteralRange(Text("1\r\n")),
                                                     zev::EndOp()})});
    definition.adds.push_back({"readme.txt", 0x01DA000000000000ull, Text("はじめにお読みください\r\n")});
    definition.deletes.push_back({"old\\obsolete.dll", zev::Md5Of(Text("obsolete"))});
    return definition;
}

// Reads the whole file in binary mode, so no line endings are changed; a file that cannot be
// opened throws, and main reports it.
zev::Bytes ReadAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return zev::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo_package STUB.exe OUTPUT.exe\n");
        return 2;
    }
    try {
        zev::Bytes stub = ReadAll(argv[1]);
        // An image of any other length would put the package somewhere other than where the reader
        // seeks, so the build is refused.
        if (stub.size() != PACKAGE_OFFSET) throw std::runtime_error("the stub is not exactly 0x15000 bytes");
        zev::Bytes package = zev::WritePackage(DemoPackage());
        zev::Bytes update = zev::AppendToStub(stub, package);
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(update.data()), std::streamsize(update.size()));
        // The stream's state is checked once, after the write, so a failure to open the output and
        // a failure to write it give the same message.
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
        std::printf("wrote %s: stub %zu bytes + package %zu bytes\n", argv[2], stub.size(), package.size());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo_package: %s\n", error.what());
        return 1;
    }
    return 0;
}
