// The blocks of a package, each decoded from a cursor into a plain structure and encoded from one
// into a sink: header, folder-source block, running-check block, launch block, the tables' header
// and their entries. Decoding leaves what to do with a block to the caller; every field of a block
// is read before the block is handed back.
#ifndef ZEV_PACKAGE_BLOCKS_H
#define ZEV_PACKAGE_BLOCKS_H

#include <stdint.h>

#include "package/package_fields.h"
#include "support/block_allocator.h"

// Fields 1 to 8: magic, format version, the four texts, the password.
struct PackageHeaderBlock {
    uint16_t formatVersion;
    PackageString title;
    PackageString oldVersion;
    PackageString newVersion;
    PackageString copyright;
    uint8_t passwordFlag;                           // 1: protected by a password
    uint8_t passwordDigest[PACKAGE_DIGEST_SIZE];    // MD5 of the password, when passwordFlag is 1
};

// Field 9. Which fields a kind has: registry: index (the root), path (the key), section (the value
// name); INI: index (the base folder), path (the file), section, key; fixed: index (the base
// folder), path. An unknown kind, or a registry root outside the table, ends the block.
struct FolderSourceBlock {
    uint8_t kind;
    uint8_t index;
    PackageString path;
    PackageString section;
    PackageString key;
};

// Field 10 (format version PACKAGE_LAUNCH_VERSION on). name is the window title or the executable.
struct RunCheckBlock {
    uint8_t kind;
    PackageString name;
    PackageString className;
    uint8_t wait;
};

// Fields 11 to 15. Each document is a zero-terminated block of the allocator, null when its
// length is 0; the caller releases them.
struct LaunchBlock {
    PackageString launchProgram;
    uint32_t documentBeforeLength;
    char* documentBefore;
    uint32_t documentAfterLength;
    char* documentAfter;
};

// Fields 16 to 19, and the kept table's count from format version PACKAGE_ADD_BASE_VERSION on (0
// before it).
struct TablesHeader {
    uint8_t verificationMode;
    uint32_t counts[TABLE_COUNT];  // by TABLE_UPDATE, TABLE_ADD, TABLE_DELETE, TABLE_KEPT
};

// Format version PACKAGE_MULTI_VERSION: the versions block, where the tables would begin. Each
// old version's tables section, and the new version's, has the layout of the version-201 tables.
struct OldVersionEntry {
    PackageString text;     // never empty
    uint32_t tablesOffset;  // where its tables section starts, before the trailer
};

struct VersionsBlock {
    uint8_t count;  // 1 to PACKAGE_MAX_OLD_VERSIONS
    OldVersionEntry versions[PACKAGE_MAX_OLD_VERSIONS];
    uint32_t newVersionOffset;
};

// A FILETIME: 100-nanosecond units since 1601-01-01, low word first.
struct PackageFileTime {
    uint32_t low;
    uint32_t high;
};

// One entry of a table. Which fields each table fills: update entries all of them but storage and
// baseIndex (dataOffset and dataSize place the difference record), add entries all but the
// fingerprint (the added data, held as storage says; baseIndex only with ADD_STORAGE_BASE_RECORD),
// delete and kept entries the name and the fingerprint.
struct FileEntry {
    char name[ZEV_MAX_PATH];
    uint8_t fingerprint[FINGERPRINT_SIZE];
    PackageFileTime lastWriteTime;
    uint32_t dataOffset;
    uint32_t dataSize;
    uint8_t storage;  // ADD_STORAGE_RAW, or ADD_STORAGE_RECORD (format version PACKAGE_ADD_STORAGE_VERSION on)
                      // or ADD_STORAGE_BASE_RECORD (PACKAGE_ADD_BASE_VERSION on)
    uint32_t baseIndex;
};

ResultCode DecodePackageHeader(PackageCursor* cursor, PackageHeaderBlock* header);
ResultCode DecodeFolderSource(PackageCursor* cursor, FolderSourceBlock* source);
ResultCode DecodeRunCheck(PackageCursor* cursor, RunCheckBlock* check);
// The documents are allocated as they are met; one whose length passes the trailer is refused
// before anything is allocated. documentBefore is set as soon as it exists, even when the rest of
// the block then fails.
ResultCode DecodeLaunchBlock(PackageCursor* cursor, const BlockAllocator* memory, LaunchBlock* launch);
// A count of 0 or above PACKAGE_MAX_OLD_VERSIONS, an empty version text (or one that begins with a
// zero byte), or a section offset at or
// past the trailer is refused (ERR_PACKAGE_READ); what a section holds is judged when it is read.
ResultCode DecodeVersionsBlock(PackageCursor* cursor, VersionsBlock* versions);
// Counts whose smallest entries could not fit before the trailer are refused.
ResultCode DecodeTablesHeader(PackageCursor* cursor, uint16_t formatVersion, TablesHeader* tables);
// A name that could lead out of the target folder makes the entry unreadable (ERR_PACKAGE_READ); a
// storage byte the format version does not know names data no decoder reads (ERR_BAD_DIFF). A base
// index is read as it stands: whether it names a verified old file is the tables' question
// (LocateBase), answered once every table is read.
ResultCode DecodeFileEntry(PackageCursor* cursor, int table, uint16_t formatVersion, FileEntry* entry);

ResultCode EncodePackageHeader(ByteSink* sink, const PackageHeaderBlock* header);
ResultCode EncodeFolderSource(ByteSink* sink, const FolderSourceBlock* source);
ResultCode EncodeRunCheck(ByteSink* sink, const RunCheckBlock* check);
ResultCode EncodeLaunchBlock(ByteSink* sink, const LaunchBlock* launch);
ResultCode EncodeVersionsBlock(ByteSink* sink, const VersionsBlock* versions);
ResultCode EncodeTablesHeader(ByteSink* sink, uint16_t formatVersion, const TablesHeader* tables);
ResultCode EncodeFileEntry(ByteSink* sink, int table, uint16_t formatVersion, const FileEntry* entry);

// Bytes one entry of the table takes in a package of that format version, with a name of
// nameLength bytes (and, for an add entry, that storage).
uint32_t FileEntrySize(int table, uint16_t formatVersion, uint32_t nameLength, uint8_t storage = ADD_STORAGE_RAW);

// Bytes the versions block takes with these texts' lengths.
uint32_t VersionsBlockSize(const VersionsBlock* versions);

// How many tables a package of that format version has: the kept table only from
// PACKAGE_ADD_BASE_VERSION on (a PACKAGE_MULTI_VERSION section has all four).
int TableCount(uint16_t formatVersion);

// The table and the index in it of the old file an add entry's base index names (update entries,
// then delete entries, then kept entries); false when the index lies beyond them all.
bool LocateBase(const uint32_t counts[TABLE_COUNT], uint32_t baseIndex, int* table, uint32_t* index);

// The fingerprint of an old file when the verification mode is not VERIFY_MD5: the low and the high
// word of its last-write time, its size (low 32 bits) and 0. In VERIFY_MD5 it is the MD5 of the file.
void MakeDateSizeFingerprint(PackageFileTime lastWriteTime, uint32_t size, uint8_t fingerprint[FINGERPRINT_SIZE]);

#endif
