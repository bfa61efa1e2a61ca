#include "authoring/lib/package_writer.h"

#include <cstring>
#include <stdexcept>

#include "authoring/lib/cp932.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/little_endian.h"
#include "support/md5.h"

namespace zev {

namespace {

void PutBytes(Bytes& out, const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

void PutString(Bytes& out, const std::string& text, const char* field)
{
    if (text.size() > PACKAGE_STRING_MAX)
        throw std::length_error(std::string(field) + " is longer than 255 bytes");
    PutU8(out, uint8_t(text.size()));
    PutBytes(out, text.data(), text.size());
}

void PutFileTime(Bytes& out, uint64_t time)
{
    PutU32(out, uint32_t(time));
    PutU32(out, uint32_t(time >> 32));
}

void PutFolderSource(Bytes& out, const FolderSource& folder)
{
    PutU8(out, folder.kind);
    switch (folder.kind) {
    case FOLDER_REGISTRY:
        PutU8(out, folder.index);
        PutString(out, folder.path, "registry key");
        PutString(out, folder.section, "registry value name");
        break;
    case FOLDER_INI:
        PutU8(out, folder.index);
        PutString(out, folder.path, "INI file");
        PutString(out, folder.section, "INI section");
        PutString(out, folder.key, "INI key");
        break;
    case FOLDER_FIXED:
        PutU8(out, folder.index);
        PutString(out, folder.path, "fixed path");
        break;
    default:
        break;
    }
}

void PutRunCheck(Bytes& out, const RunCheck& check)
{
    PutU8(out, check.kind);
    if (check.kind == RUNCHECK_WINDOW) {
        PutString(out, check.windowTitle, "window title");
        PutString(out, check.windowClass, "window class");
        PutU8(out, check.wait);
    } else if (check.kind == RUNCHECK_PROCESS) {
        PutString(out, check.windowTitle, "executable name");
        PutU8(out, check.wait);
    }
}

void PutDocument(Bytes& out, const std::string& text)
{
    PutU32(out, uint32_t(text.size()));
    PutBytes(out, text.data(), text.size());
}

// Offsets must stay below 2^31 once PACKAGE_OFFSET is added (the stub seeks with a signed distance).
uint32_t CheckedOffset(uint64_t offset, const std::string& name = std::string())
{
    if (offset + PACKAGE_OFFSET >= 0x80000000ull)
        throw std::length_error("package is too large: " +
                                (name.empty() ? std::string("its end") : "the data of " + Cp932ToUtf8(name)) +
                                " would lie past 2^31 bytes into the update");
    return uint32_t(offset);
}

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
    PutBytes(out, magic, DIFF_MAGIC_SIZE);
    PutU16(out, version);
    PutU32(out, blockSize);
    for (const DiffOp& op : ops) {
        PutU8(out, op.opcode);
        switch (op.opcode) {
        case OP_COPY_BLOCK:
            PutU32(out, op.oldOffset);
            break;
        case OP_COPY_BLOCKS:
            PutU32(out, op.oldOffset);
            PutU32(out, op.count);
            break;
        case OP_COPY_RANGE:
            PutU32(out, op.oldOffset);
            PutU32(out, op.length);
            break;
        case OP_LITERAL_BLOCK:
            PutBytes(out, op.literal.data(), op.literal.size());
            break;
        case OP_LITERAL_BLOCKS:
            PutU32(out, op.count);
            PutBytes(out, op.literal.data(), op.literal.size());
            break;
        case OP_LITERAL_RANGE:
            PutU32(out, op.length);
            PutBytes(out, op.literal.data(), op.literal.size());
            break;
        default:
            break;
        }
    }
    return out;
}

uint64_t WritePackageTo(const PackageDefinition& definition, const PackageSink& sink)
{
    Bytes out;
    PutBytes(out, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE);
    PutU16(out, definition.formatVersion);
    PutString(out, definition.title, "title");
    PutString(out, definition.oldVersion, "old version");
    PutString(out, definition.newVersion, "new version");
    PutString(out, definition.copyright, "copyright");
    PutU8(out, definition.passwordFlag);
    if (definition.passwordFlag == 1) PutBytes(out, definition.passwordDigest.data(), definition.passwordDigest.size());
    PutFolderSource(out, definition.folder);
    if (definition.formatVersion >= PACKAGE_LAUNCH_VERSION) {
        PutRunCheck(out, definition.runCheck);
        PutString(out, definition.launchProgram, "launch program");
        PutDocument(out, definition.documentBefore);
        PutDocument(out, definition.documentAfter);
    }
    PutU8(out, definition.verificationMode);
    PutU32(out, uint32_t(definition.updates.size()));
    PutU32(out, uint32_t(definition.adds.size()));
    PutU32(out, uint32_t(definition.deletes.size()));

    // The stored data follows the tables; its offsets are known once the tables' length is.
    uint64_t tables = 0;
    for (const UpdateEntry& e : definition.updates) tables += 1 + e.name.size() + 16 + 8 + 4 + 4;
    for (const AddEntry& e : definition.adds) tables += 1 + e.name.size() + 8 + 4 + 4;
    for (const DeleteEntry& e : definition.deletes) tables += 1 + e.name.size() + 16;
    uint64_t dataOffset = out.size() + tables;

    for (const UpdateEntry& e : definition.updates) {
        PutString(out, e.name, "update entry name");
        PutBytes(out, e.fingerprint.data(), e.fingerprint.size());
        PutFileTime(out, e.lastWriteTime);
        PutU32(out, CheckedOffset(dataOffset, e.name));
        PutU32(out, uint32_t(e.record.size()));
        dataOffset += e.record.size();
    }
    for (const AddEntry& e : definition.adds) {
        const uint64_t size = e.sourcePath.empty() ? e.data.size() : e.sourceSize;
        PutString(out, e.name, "add entry name");
        PutFileTime(out, e.lastWriteTime);
        PutU32(out, CheckedOffset(dataOffset, e.name));
        PutU32(out, CheckedOffset(size, e.name));
        dataOffset += size;
    }
    for (const DeleteEntry& e : definition.deletes) {
        PutString(out, e.name, "delete entry name");
        PutBytes(out, e.fingerprint.data(), e.fingerprint.size());
    }
    CheckedOffset(dataOffset + PACKAGE_DIGEST_SIZE);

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
    Digest digest;
    Md5Final(&md5, digest.data());
    sink(digest.data(), digest.size());
    return dataOffset + PACKAGE_DIGEST_SIZE;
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
    Bytes words;
    PutU32(words, uint32_t(lastWriteTime));
    PutU32(words, uint32_t(lastWriteTime >> 32));
    PutU32(words, size);
    PutU32(words, 0);
    Digest digest;
    std::memcpy(digest.data(), words.data(), digest.size());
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
