#include "authoring/lib/package_writer.h"

#include <cstring>
#include <stdexcept>

#include "authoring/lib/cp932.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/memory_streams.h"
#include "package/classic_record.h"
#include "package/package_blocks.h"
#include "support/md5.h"

namespace zev {

namespace {

// The package code writes into a vector sink, which fails only when memory runs out.
void Check(ResultCode result)
{
    if (result != RESULT_OK) throw std::bad_alloc();
}

PackageString ToPackageString(const std::string& text, const char* field)
{
    if (text.size() > PACKAGE_STRING_MAX)
        throw std::length_error(std::string(field) + " is longer than " + std::to_string(PACKAGE_STRING_MAX) +
                                " bytes");
    PackageString string;
    string.length = uint8_t(text.size());
    std::memcpy(string.text, text.data(), text.size());
    string.text[text.size()] = '\0';
    return string;
}

// Only the strings the kind has are written, and so only they are checked.
FolderSourceBlock ToFolderSource(const FolderSource& folder)
{
    FolderSourceBlock block{};
    block.kind = folder.kind;
    block.index = folder.index;
    if (folder.kind == FOLDER_REGISTRY) {
        block.path = ToPackageString(folder.path, "registry key");
        block.section = ToPackageString(folder.section, "registry value name");
    } else if (folder.kind == FOLDER_INI) {
        block.path = ToPackageString(folder.path, "INI file");
        block.section = ToPackageString(folder.section, "INI section");
        block.key = ToPackageString(folder.key, "INI key");
    } else if (folder.kind == FOLDER_FIXED) {
        block.path = ToPackageString(folder.path, "fixed path");
    }
    return block;
}

RunCheckBlock ToRunCheck(const RunCheck& check)
{
    RunCheckBlock block{};
    block.kind = check.kind;
    block.wait = check.wait;
    if (check.kind == RUNCHECK_WINDOW) {
        block.name = ToPackageString(check.windowTitle, "window title");
        block.className = ToPackageString(check.windowClass, "window class");
    } else if (check.kind == RUNCHECK_PROCESS) {
        block.name = ToPackageString(check.windowTitle, "executable name");
    }
    return block;
}

LaunchBlock ToLaunchBlock(const PackageDefinition& definition)
{
    LaunchBlock block{};
    block.launchProgram = ToPackageString(definition.launchProgram, "launch program");
    block.documentBeforeLength = uint32_t(definition.documentBefore.size());
    block.documentBefore = const_cast<char*>(definition.documentBefore.data());
    block.documentAfterLength = uint32_t(definition.documentAfter.size());
    block.documentAfter = const_cast<char*>(definition.documentAfter.data());
    return block;
}

// Offsets must stay below 2^31 once PACKAGE_OFFSET is added (the stub seeks with a signed distance).
uint32_t CheckedOffset(uint64_t offset, const std::string& name = std::string())
{
    if (!IsReachableOffset(offset))
        throw std::length_error("package is too large: " +
                                (name.empty() ? std::string("its end") : "the data of " + Cp932ToUtf8(name)) +
                                " would lie past 2^31 bytes into the update");
    return uint32_t(offset);
}

FileEntry ToFileEntry(const std::string& name, const char* field)
{
    FileEntry entry{};
    PackageString string = ToPackageString(name, field);
    std::memcpy(entry.name, string.text, size_t(string.length) + 1);
    return entry;
}

PackageFileTime ToFileTime(uint64_t time) { return {uint32_t(time), uint32_t(time >> 32)}; }

}  // namespace

DiffOp CopyBlock(uint32_t oldOffset) { DiffOp op; op.opcode = OP_COPY_BLOCK; op.oldOffset = oldOffset; return op; }
DiffOp CopyBlocks(uint32_t oldOffset, uint32_t count)
{
    DiffOp op;
    op.opcode = OP_COPY_BLOCKS;
    op.oldOffset = oldOffset;
    op.count = count;
    return op;
}

DiffOp CopyRange(uint32_t oldOffset, uint32_t length)
{
    DiffOp op;
    op.opcode = OP_COPY_RANGE;
    op.oldOffset = oldOffset;
    op.length = length;
    return op;
}

DiffOp LiteralBlock(Bytes bytes) { DiffOp op; op.opcode = OP_LITERAL_BLOCK; op.literal = std::move(bytes); return op; }

DiffOp LiteralBlocks(uint32_t count, Bytes bytes)
{
    DiffOp op;
    op.opcode = OP_LITERAL_BLOCKS;
    op.count = count;
    op.literal = std::move(bytes);
    return op;
}

DiffOp LiteralRange(Bytes bytes)
{
    DiffOp op;
    op.opcode = OP_LITERAL_RANGE;
    op.length = uint32_t(bytes.size());
    op.literal = std::move(bytes);
    return op;
}

DiffOp EndOp() { return DiffOp(); }

Bytes WriteDiffRecord(uint32_t blockSize, const std::vector<DiffOp>& ops, uint16_t version, const char* magic)
{
    Bytes out;
    VectorSink sink;
    VectorSinkInit(&sink, &out);
    Check(EncodeClassicRecordHeader(&sink.sink, blockSize, version, magic));
    for (const DiffOp& op : ops) {
        const bool counted = op.opcode == OP_COPY_BLOCKS || op.opcode == OP_LITERAL_BLOCKS;
        ClassicOperation operation = {op.opcode, op.oldOffset, counted ? op.count : op.length};
        Check(EncodeClassicOperation(&sink.sink, &operation));
        out.insert(out.end(), op.literal.begin(), op.literal.end());
    }
    return out;
}

uint64_t WritePackageTo(const PackageDefinition& definition, const PackageSink& sink)
{
    Bytes out;
    VectorSink header;
    VectorSinkInit(&header, &out);
    PackageHeaderBlock block{};
    block.formatVersion = definition.formatVersion;
    block.title = ToPackageString(definition.title, "title");
    block.oldVersion = ToPackageString(definition.oldVersion, "old version");
    block.newVersion = ToPackageString(definition.newVersion, "new version");
    block.copyright = ToPackageString(definition.copyright, "copyright");
    block.passwordFlag = definition.passwordFlag;
    std::memcpy(block.passwordDigest, definition.passwordDigest.data(), sizeof(block.passwordDigest));
    Check(EncodePackageHeader(&header.sink, &block));
    const FolderSourceBlock folder = ToFolderSource(definition.folder);
    Check(EncodeFolderSource(&header.sink, &folder));
    if (definition.formatVersion >= PACKAGE_LAUNCH_VERSION) {
        const RunCheckBlock check = ToRunCheck(definition.runCheck);
        Check(EncodeRunCheck(&header.sink, &check));
        const LaunchBlock launch = ToLaunchBlock(definition);
        Check(EncodeLaunchBlock(&header.sink, &launch));
    }
    TablesHeader tables{};
    tables.verificationMode = definition.verificationMode;
    tables.counts[TABLE_UPDATE] = uint32_t(definition.updates.size());
    tables.counts[TABLE_ADD] = uint32_t(definition.adds.size());
    tables.counts[TABLE_DELETE] = uint32_t(definition.deletes.size());
    tables.counts[TABLE_KEPT] = uint32_t(definition.kept.size());
    if (!definition.kept.empty() && definition.formatVersion < PACKAGE_ADD_BASE_VERSION)
        throw std::invalid_argument("kept entries need format version " + std::to_string(PACKAGE_ADD_BASE_VERSION));
    Check(EncodeTablesHeader(&header.sink, definition.formatVersion, &tables));

    // The stored data follows the tables; its offsets are known once the tables' length is.
    uint64_t tablesSize = 0;
    const uint16_t version = definition.formatVersion;
    for (const UpdateEntry& e : definition.updates)
        tablesSize += FileEntrySize(TABLE_UPDATE, version, uint32_t(e.name.size()));
    for (const AddEntry& e : definition.adds)
        tablesSize += FileEntrySize(TABLE_ADD, version, uint32_t(e.name.size()), e.storage);
    for (const DeleteEntry& e : definition.deletes)
        tablesSize += FileEntrySize(TABLE_DELETE, version, uint32_t(e.name.size()));
    for (const KeptEntry& e : definition.kept) tablesSize += FileEntrySize(TABLE_KEPT, version, uint32_t(e.name.size()));
    uint64_t dataOffset = out.size() + tablesSize;

    for (const UpdateEntry& e : definition.updates) {
        FileEntry entry = ToFileEntry(e.name, "update entry name");
        std::memcpy(entry.fingerprint, e.fingerprint.data(), sizeof(entry.fingerprint));
        entry.lastWriteTime = ToFileTime(e.lastWriteTime);
        entry.dataOffset = CheckedOffset(dataOffset, e.name);
        entry.dataSize = uint32_t(e.record.size());
        Check(EncodeFileEntry(&header.sink, TABLE_UPDATE, version, &entry));
        dataOffset += e.record.size();
    }
    for (const AddEntry& e : definition.adds) {
        const uint64_t size = e.sourcePath.empty() ? e.data.size() : e.sourceSize;
        if (e.storage != ADD_STORAGE_RAW && version < PACKAGE_ADD_STORAGE_VERSION)
            throw std::invalid_argument(Cp932ToUtf8(e.name) + ": an added file stored as a record needs format " +
                                        "version " + std::to_string(PACKAGE_ADD_STORAGE_VERSION));
        if (e.storage == ADD_STORAGE_BASE_RECORD && version < PACKAGE_ADD_BASE_VERSION)
            throw std::invalid_argument(Cp932ToUtf8(e.name) + ": an added file rebuilt from a base needs format " +
                                        "version " + std::to_string(PACKAGE_ADD_BASE_VERSION));
        FileEntry entry = ToFileEntry(e.name, "add entry name");
        entry.lastWriteTime = ToFileTime(e.lastWriteTime);
        entry.dataOffset = CheckedOffset(dataOffset, e.name);
        entry.dataSize = CheckedOffset(size, e.name);
        entry.storage = e.storage;
        entry.baseIndex = e.baseIndex;
        Check(EncodeFileEntry(&header.sink, TABLE_ADD, version, &entry));
        dataOffset += size;
    }
    for (const DeleteEntry& e : definition.deletes) {
        FileEntry entry = ToFileEntry(e.name, "delete entry name");
        std::memcpy(entry.fingerprint, e.fingerprint.data(), sizeof(entry.fingerprint));
        Check(EncodeFileEntry(&header.sink, TABLE_DELETE, version, &entry));
    }
    for (const KeptEntry& e : definition.kept) {
        FileEntry entry = ToFileEntry(e.name, "kept entry name");
        std::memcpy(entry.fingerprint, e.fingerprint.data(), sizeof(entry.fingerprint));
        Check(EncodeFileEntry(&header.sink, TABLE_KEPT, version, &entry));
    }
    const uint64_t padding = (PACKAGE_ALIGNMENT - (dataOffset + PACKAGE_DIGEST_SIZE) % PACKAGE_ALIGNMENT) % PACKAGE_ALIGNMENT;
    CheckedOffset(dataOffset + padding + PACKAGE_DIGEST_SIZE);

    Md5Context md5;
    Md5Init(&md5);
    auto emit = [&](const uint8_t* data, size_t size) {
        Md5Update(&md5, data, size);
        sink(data, size);
    };
    emit(out.data(), out.size());
    for (const UpdateEntry& e : definition.updates) emit(e.record.data(), e.record.size());
    for (const AddEntry& e : definition.adds) {
        if (e.sourcePath.empty()) {
            emit(e.data.data(), e.data.size());
            continue;
        }
        InputFile file(e.sourcePath);
        std::vector<uint8_t> buffer(1 << 16);
        uint64_t copied = 0;
        size_t got;
        while ((got = file.Read(buffer.data(), buffer.size())) > 0) {
            copied += got;
            if (copied > e.sourceSize) break;
            emit(buffer.data(), got);
        }
        if (copied != e.sourceSize) throw FileError(e.sourcePath + ": changed while the package was written");
    }
    const uint8_t zeros[PACKAGE_ALIGNMENT] = {};
    emit(zeros, size_t(padding));
    Digest digest;
    Md5Final(&md5, digest.data());
    sink(digest.data(), digest.size());
    return dataOffset + padding + PACKAGE_DIGEST_SIZE;
}

Bytes WritePackage(const PackageDefinition& definition)
{
    Bytes out;
    WritePackageTo(definition, [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
    return out;
}

Bytes AppendToStub(const Bytes& stubImage, const Bytes& package)
{
    Bytes out = stubImage;
    out.insert(out.end(), package.begin(), package.end());
    return out;
}

Digest Md5Of(const void* data, size_t size)
{
    Digest digest;
    Md5Buffer(data, size, digest.data());
    return digest;
}

Digest DateSizeFingerprint(uint64_t lastWriteTime, uint32_t size)
{
    Digest digest;
    MakeDateSizeFingerprint(ToFileTime(lastWriteTime), size, digest.data());
    return digest;
}

void ResealPackage(Bytes& package)
{
    if (package.size() < PACKAGE_DIGEST_SIZE) return;
    size_t body = package.size() - PACKAGE_DIGEST_SIZE;
    Digest digest = Md5Of(package.data(), body);
    std::memcpy(package.data() + body, digest.data(), digest.size());
}

}  // namespace zev
