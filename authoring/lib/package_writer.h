// Writes update packages and difference records byte for byte in the stub's format.
// Portable C++17: used by zevpack and by the stub's tests (which describe packages explicitly).
#ifndef ZEV_AUTHORING_PACKAGE_WRITER_H
#define ZEV_AUTHORING_PACKAGE_WRITER_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "support/md5.h"

namespace zev {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, MD5_DIGEST_SIZE>;

// One operation of a difference record, written exactly as given (no checks, so tests can also
// write malformed records). For the literal operations `literal` holds the bytes that follow.
struct DiffOp {
    uint8_t opcode = OP_END;
    uint32_t oldOffset = 0;
    uint32_t count = 0;   // OP_COPY_BLOCKS, OP_LITERAL_BLOCKS
    uint32_t length = 0;  // OP_COPY_RANGE, OP_LITERAL_RANGE
    Bytes literal;
};

DiffOp CopyBlock(uint32_t oldOffset);
DiffOp CopyBlocks(uint32_t oldOffset, uint32_t count);
DiffOp CopyRange(uint32_t oldOffset, uint32_t length);
DiffOp LiteralBlock(Bytes bytes);
DiffOp LiteralBlocks(uint32_t count, Bytes bytes);
DiffOp LiteralRange(Bytes bytes);
DiffOp EndOp();

// Header ("ZEF ", version, block size) followed by the operations as given. Add EndOp() yourself.
Bytes WriteDiffRecord(uint32_t blockSize, const std::vector<DiffOp>& ops, uint16_t version = DIFF_MAX_VERSION,
                      const char* magic = DIFF_MAGIC);

struct FolderSource {
    uint8_t kind = FOLDER_ASK;
    uint8_t index = 0;        // registry root, or base folder index (BASE_FOLDER_NONE for none)
    std::string path;         // registry key path, INI file path or fixed path
    std::string section;      // INI section, or registry value name
    std::string key;          // INI key
};

struct RunCheck {
    uint8_t kind = RUNCHECK_NONE;
    std::string windowTitle;  // or the executable name for RUNCHECK_PROCESS
    std::string windowClass;
    uint8_t wait = 0;
};

struct UpdateEntry {
    std::string name;
    Digest fingerprint{};
    uint64_t lastWriteTime = 0;
    Bytes record;
};

struct AddEntry {
    std::string name;
    uint64_t lastWriteTime = 0;
    Bytes data;  // the stored data: the file's bytes, or with ADD_STORAGE_RECORD a difference record
    // When set, the bytes are read from this file (UTF-8 path) while the package is written, and
    // `data` is ignored; the file must still hold exactly `sourceSize` bytes.
    std::string sourcePath;
    uint64_t sourceSize = 0;
    // ADD_STORAGE_RAW, or ADD_STORAGE_RECORD: `data` is a record that makes the file from an empty
    // old file. Written from format version PACKAGE_ADD_STORAGE_VERSION on. ADD_STORAGE_BASE_RECORD
    // (from PACKAGE_ADD_BASE_VERSION on): `data` is a record against the old file `baseIndex` names,
    // counting the update entries, then the delete entries, then the kept entries.
    uint8_t storage = ADD_STORAGE_RAW;
    uint32_t baseIndex = 0;
};

struct DeleteEntry {
    std::string name;
    Digest fingerprint{};
};

// An old file the update leaves alone but verifies, as the base of an added file.
using KeptEntry = DeleteEntry;

// One old version of a PACKAGE_MULTI_VERSION package: its text and the tables that bring it to the
// new version (base indexes count within these tables).
struct VersionTables {
    std::string version;
    std::vector<UpdateEntry> updates;
    std::vector<AddEntry> adds;
    std::vector<DeleteEntry> deletes;
    std::vector<KeptEntry> kept;
};

// Every header field of the package. Strings are code page 932 bytes, at most 255 each.
struct PackageDefinition {
    // PACKAGE_ADD_STORAGE_VERSION is needed only for added files stored as records,
    // PACKAGE_ADD_BASE_VERSION for added files rebuilt from a base and for kept entries.
    uint16_t formatVersion = PACKAGE_LAUNCH_VERSION;
    std::string title, oldVersion, newVersion, copyright;
    uint8_t passwordFlag = 0;
    Digest passwordDigest{};
    FolderSource folder;
    RunCheck runCheck;              // written from PACKAGE_LAUNCH_VERSION on
    std::string launchProgram;      // likewise
    std::string documentBefore;     // likewise; empty = none
    std::string documentAfter;
    uint8_t verificationMode = VERIFY_MD5;
    std::vector<UpdateEntry> updates;
    std::vector<AddEntry> adds;
    std::vector<DeleteEntry> deletes;
    std::vector<KeptEntry> kept;  // from PACKAGE_ADD_BASE_VERSION on
    // PACKAGE_MULTI_VERSION only, in place of the four tables above: the old versions in the order
    // the updater tries them (oldVersion is then what it shows until it has found one), and the
    // new version's files with their fingerprints. verificationMode holds for every section.
    std::vector<VersionTables> versions;
    std::vector<KeptEntry> newVersionFiles;
};

// The four tables of a single-version definition, taken over as the section of old version `version`.
VersionTables TakeVersionTables(std::string version, PackageDefinition&& tables);

// Header, tables, then the records and added files' bytes, then the MD5 trailer. Offsets count
// from the package's first byte. Throws std::length_error for a string over 255 bytes or a
// package whose offsets would not stay below 2^31 - PACKAGE_OFFSET, std::invalid_argument for an
// added file stored in a way its format version does not know, or kept entries before
// PACKAGE_ADD_BASE_VERSION. Base indexes are written as given (tests write hostile ones).
// PACKAGE_MULTI_VERSION: header, versions block, each version's tables section, the new version's
// section, then the stored data, where the same bytes (or the same source file and size) named by
// several entries are stored once; std::invalid_argument for no version or more than
// PACKAGE_MAX_OLD_VERSIONS, an empty version text, or tables given outside their format version.
Bytes WritePackage(const PackageDefinition& definition);

// The same bytes, handed to `sink` piece by piece (added files are streamed from their source
// files); returns the package size. Everything that can be refused is refused before the first
// byte reaches the sink.
using PackageSink = std::function<void(const uint8_t* data, size_t size)>;
uint64_t WritePackageTo(const PackageDefinition& definition, const PackageSink& sink);

// The stub's image followed by the package: a runnable self-extracting update.
Bytes AppendToStub(const Bytes& stubImage, const Bytes& package);

Digest Md5Of(const void* data, size_t size);
inline Digest Md5Of(const Bytes& bytes) { return Md5Of(bytes.data(), bytes.size()); }
inline Digest Md5Of(const std::string& text) { return Md5Of(text.data(), text.size()); }
// The date-and-size fingerprint: low and high word of the last-write time, size, 0.
Digest DateSizeFingerprint(uint64_t lastWriteTime, uint32_t size);

// Recomputes the trailer over the body (for tests that mutate a package and want it to pass
// the integrity check).
void ResealPackage(Bytes& package);

}  // namespace zev

#endif
