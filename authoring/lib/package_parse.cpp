/*
 * Checks and decodes a package image into a ParsedPackage. The package starts at byte 0 when the
 * file begins with the magic, and otherwise after a stub of PACKAGE_OFFSET bytes. The trailing
 * digest is compared with an MD5 of the body. The header and the update, add and delete tables are
 * then read in order through a bounds-checked Cursor, and only after that is each entry's stored
 * data copied out with Slice. Any short or out-of-range read throws PackageError, while a digest
 * mismatch is only recorded.
 */
#include "authoring/lib/package_parse.h"

#include <cstring>

#include "authoring/lib/file_system.h"

namespace zev {

namespace {

// Reads little-endian fields one after another from a fixed buffer. Each read names its field, so
// an overrun throws a PackageError that says which field was cut off and at what offset.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    const uint8_t* Take(size_t count, const char* field)
    {
        // Written as a subtraction because position_ never exceeds size_, so it cannot wrap the
        // way position_ + count could. With size 10 and position 8, asking for 4 bytes throws
        // because 2 < 4.
        if (size_ - position_ < count)
            throw PackageError(std::string("package ends inside ") + field + " (offset " + std::to_string(position_) + ")");
        const uint8_t* p = data_ + position_;
        position_ += count;
        return p;
    }
    uint8_t U8(const char* field) { return *Take(1, field); }
    uint16_t U16(const char* field)
    {
        const uint8_t* p = Take(2, field);
        // Low byte first: the bytes 0x34 0x12 give 0x1234.
        return uint16_t(p[0] | p[1] << 8);
    }
    uint32_t U32(const char* field)
    {
        const uint8_t* p = Take(4, field);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint64_t FileTime(const char* field)
    {
        // The low 32-bit half is stored first and is read into its own variable before the high
        // half.
        uint64_t low = U32(field);
        return low | uint64_t(U32(field)) << 32;
    }
    std::string String(const char* field)
    {
        // A one-byte length prefix limits strings to 255 bytes, and a zero length yields an empty
        // string.
        uint8_t length = U8(field);
        const uint8_t* p = Take(length, field);
        return std::string(reinterpret_cast<const char*>(p), length);
    }
    Digest Digest16(const char* field)
    {
        Digest digest;
        std::memcpy(digest.data(), Take(16, field), 16);
        return digest;
    }
    size_t position() const { return position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Copies one entry's stored bytes, with offset and size measured from the body's start. The sum is
// formed in 64 bits, so offset 0xFFFFFFF0 with size 0x20 gives 0x100000010 and is refused instead
// of wrapping to 0x10.
Bytes Slice(const uint8_t* body, size_t bodySize, uint32_t offset, uint32_t size, const std::string& what)
{
    if (uint64_t(offset) + size > bodySize)
        throw PackageError(what + ": stored bytes lie outside the package body");
    return Bytes(body + offset, body + offset + size);
}

}  // namespace

ParsedPackage ParsePackage(const Bytes& file)
{
    ParsedPackage parsed;
    size_t start = 0;
    // A file that starts with the magic is a bare package. Anything else longer than the stub is
    // taken as stub plus package, and that package's magic is checked below.
    if (file.size() >= PACKAGE_MAGIC_SIZE && std::memcmp(file.data(), PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE) == 0) {
        start = 0;
    } else if (file.size() > PACKAGE_OFFSET) {
        start = PACKAGE_OFFSET;
        parsed.selfExtracting = true;
    } else {
        throw PackageError("no package: the file is neither a package nor longer than the stub");
    }
    parsed.packageSize = file.size() - start;
    if (parsed.packageSize < PACKAGE_DIGEST_SIZE) throw PackageError("package shorter than its digest");
    const uint8_t* body = file.data() + start;
    // The body excludes the trailing digest, so the Cursor below can never read the digest bytes
    // as header fields.
    const size_t bodySize = size_t(parsed.packageSize - PACKAGE_DIGEST_SIZE);
    parsed.computedDigest = Md5Of(body, bodySize);
    std::memcpy(parsed.storedDigest.data(), body + bodySize, PACKAGE_DIGEST_SIZE);
    // A mismatch is recorded rather than thrown, so the tables can still be read and inspected.
    parsed.digestOk = parsed.computedDigest == parsed.storedDigest;

    Cursor in(body, bodySize);
    if (std::memcmp(in.Take(PACKAGE_MAGIC_SIZE, "the magic"), PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE) != 0)
        throw PackageError("not a package: wrong magic");
    PackageDefinition& definition = parsed.definition;
    definition.formatVersion = in.U16("the format version");
    if (definition.formatVersion > PACKAGE_MAX_VERSION)
        throw PackageError("format version " + std::to_string(definition.formatVersion) + " is newer than 110");
    definition.title = in.String("the title");
    definition.oldVersion = in.String("the old version");
    definition.newVersion = in.String("the new version");
    definition.copyright = in.String("the copyright");
    definition.passwordFlag = in.U8("the password flag");
    // The password digest is present only when the flag is exactly 1; any other value reads
    // nothing more.
    if (definition.passwordFlag == 1) definition.passwordDigest = in.Digest16("the password digest");

    FolderSource& folder = definition.folder;
    folder.kind = in.U8("the folder source");
    switch (folder.kind) {
    case FOLDER_REGISTRY:
        folder.index = in.U8("the registry root");
        folder.path = in.String("the registry key");
        folder.section = in.String("the registry value name");
        break;
    case FOLDER_INI:
        folder.index = in.U8("the base folder");
        folder.path = in.String("the INI file");
        folder.section = in.String("the INI section");
        folder.key = in.String("the INI key");
        break;
    case FOLDER_FIXED:
        folder.index = in.U8("the base folder");
        folder.path = in.String("the fixed path");
        break;
    // Other folder kinds carry no further fields, so nothing else is read for them.
    default:
        break;
    }

    // Packages older than PACKAGE_LAUNCH_VERSION have no run check, launch program or documents,
    // and those fields keep their defaults.
    if (definition.formatVersion >= PACKAGE_LAUNCH_VERSION) {
        RunCheck& check = definition.runCheck;
        check.kind = in.U8("the running check");
        if (check.kind == RUNCHECK_WINDOW) {
            check.windowTitle = in.String("the window title");
            check.windowClass = in.String("the window class");
            check.wait = in.U8("the wait flag");
        } else if (check.kind == RUNCHECK_PROCESS) {
            check.windowTitle = in.String("the executable name");
            check.wait = in.U8("the wait flag");
        }
        definition.launchProgram = in.String("the launch program");
        // Document lengths are 32-bit, but Take refuses any length that runs past the body, so a
        // huge value throws before anything is copied.
        uint32_t length = in.U32("the first document's length");
        definition.documentBefore.assign(reinterpret_cast<const char*>(in.Take(length, "the first document")), length);
        length = in.U32("the second document's length");
        definition.documentAfter.assign(reinterpret_cast<const char*>(in.Take(length, "the second document")), length);
    }
    definition.verificationMode = in.U8("the verification mode");
    const uint32_t updates = in.U32("the update count");
    const uint32_t adds = in.U32("the add count");
    const uint32_t deletes = in.U32("the delete count");
    // Every entry takes at least 17 bytes: refuse counts the body cannot hold before reserving.
    if ((uint64_t(updates) + adds + deletes) * 17 > bodySize) throw PackageError("entry counts larger than the package");

    // Tables are read update, add, delete. Each entry's stored-data location goes into updateData
    // or addData at the same index as the entry itself.
    for (uint32_t i = 0; i < updates; ++i) {
        UpdateEntry entry;
        entry.name = in.String("an update entry");
        entry.fingerprint = in.Digest16("an update entry");
        entry.lastWriteTime = in.FileTime("an update entry");
        StoredData data;
        data.offset = in.U32("an update entry");
        data.size = in.U32("an update entry");
        parsed.updateData.push_back(data);
        definition.updates.push_back(std::move(entry));
    }
    for (uint32_t i = 0; i < adds; ++i) {
        AddEntry entry;
        entry.name = in.String("an add entry");
        entry.lastWriteTime = in.FileTime("an add entry");
        StoredData data;
        data.offset = in.U32("an add entry");
        data.size = in.U32("an add entry");
        parsed.addData.push_back(data);
        definition.adds.push_back(std::move(entry));
    }
    for (uint32_t i = 0; i < deletes; ++i) {
        DeleteEntry entry;
        entry.name = in.String("a delete entry");
        entry.fingerprint = in.Digest16("a delete entry");
        definition.deletes.push_back(std::move(entry));
    }
    // The cursor position after the last table marks where header and tables end.
    parsed.headerSize = in.position();
    // Slicing waits until every table is read, so a bad offset is reported with its one-based
    // entry number rather than as a truncated table.
    for (size_t i = 0; i < definition.updates.size(); ++i)
        definition.updates[i].record = Slice(body, bodySize, parsed.updateData[i].offset, parsed.updateData[i].size,
                                       "update entry " + std::to_string(i + 1));
    for (size_t i = 0; i < definition.adds.size(); ++i)
        definition.adds[i].data = Slice(body, bodySize, parsed.addData[i].offset, parsed.addData[i].size,
                                  "add entry " + std::to_string(i + 1));
    return parsed;
}

ParsedPackage ReadPackageFile(const std::string& path)
{
    Bytes file;
    try {
        file = ReadWholeFile(path);
    } catch (const FileError& error) {
        // Rewrapped so that callers of this file need to catch only PackageError.
        throw PackageError(error.what());
    }
    return ParsePackage(file);
}

}  // namespace zev
