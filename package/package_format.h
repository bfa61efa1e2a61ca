// Byte layout of an update package and of a difference record: the one place that spells the
// format's offsets, sizes, versions and kinds. Portable: the stub, zevpack and the tests share it.
#ifndef ZEV_PACKAGE_FORMAT_H
#define ZEV_PACKAGE_FORMAT_H

#include <stdint.h>

// The stub's image is exactly this long; the package starts here and every stored offset counts from it.
#define PACKAGE_OFFSET 0x15000u
// Positions in a file are given to the platform as signed 32-bit distances: every stored offset
// plus PACKAGE_OFFSET, and every old offset of a record, stays below this.
#define FILE_POSITION_LIMIT 0x80000000u

#define PACKAGE_MAGIC "ZEV "
#define PACKAGE_MAGIC_SIZE 4
// The classic line of package versions ends here; every version above it is refused, but ours.
#define PACKAGE_MAX_VERSION 110u
// Running-check block, launch program and documents exist from this version on.
#define PACKAGE_LAUNCH_VERSION 110u
// Our own package version: the version-110 layout whose add entries carry a storage byte after
// their data size. Numbered far above the classic line, so that the versions it refuses stay
// refused.
#define PACKAGE_ADD_STORAGE_VERSION 200u
// Our version 200 with added files rebuilt from a base: an old file that the package verifies. Its
// tables header counts a fourth table, the kept files (verified, never changed), and an add entry
// stored as ADD_STORAGE_BASE_RECORD names its base by index after its storage byte.
#define PACKAGE_ADD_BASE_VERSION 201u
// One package for several old versions: a versions block (a count, then each version's text and
// the offset of its tables section, then the offset of the new version's section) stands where the
// tables would be. Each section has the version-201 tables layout; the updater applies the first
// section whose old files all match.
#define PACKAGE_MULTI_VERSION 202u
// The most old versions one package may carry.
#define PACKAGE_MAX_OLD_VERSIONS 32u
// The MD5 trailer behind the body.
#define PACKAGE_DIGEST_SIZE 16u
// Signing an update appends a certificate table that must start on an 8-byte boundary; a signer
// pads a file that does not end on one. Packages are written to a multiple of this length (zero
// bytes after the stored data, covered by the digest), so that the table starts right behind the
// trailer and the updater finds the trailer just before it.
#define PACKAGE_ALIGNMENT 8u
#define PACKAGE_STRING_MAX 255u

#define DIFF_MAGIC "ZEF "
#define DIFF_MAGIC_SIZE 4
#define DIFF_MAX_VERSION 100u
// Magic, version and block size of a classic record; OP_END follows at the least.
#define DIFF_HEADER_SIZE 10u
// The one record version above DIFF_MAX_VERSION that is decoded: the newest compact record (200
// to 207, the earlier ones, are refused like any other). Its header is the magic, the version, the
// new file's size and a flags byte; the coded stream follows.
#define DIFF_COMPACT_VERSION 208u
#define DIFF_COMPACT_HEADER_SIZE 11u

#define FINGERPRINT_SIZE 16u
#define FILETIME_SIZE 8u

// Folder-source block kinds.
#define FOLDER_ASK 0
#define FOLDER_REGISTRY 1
#define FOLDER_INI 2
#define FOLDER_FIXED 3

// Base folder indexes; BASE_FOLDER_COUNT and above mean "no base".
#define BASE_FOLDER_WINDOWS 0
#define BASE_FOLDER_SYSTEM 1
#define BASE_FOLDER_PROGRAM_FILES 2
#define BASE_FOLDER_DRIVE_ROOT 3
#define BASE_FOLDER_DESKTOP 4
#define BASE_FOLDER_PERSONAL 5
#define BASE_FOLDER_COUNT 6
#define BASE_FOLDER_NONE 0xFF

// Registry roots for FOLDER_REGISTRY; no field follows a root outside the table.
#define REGISTRY_ROOT_CLASSES_ROOT 0
#define REGISTRY_ROOT_CURRENT_USER 1
#define REGISTRY_ROOT_LOCAL_MACHINE 2
#define REGISTRY_ROOT_USERS 3
#define REGISTRY_ROOT_COUNT 4

// Running-check block kinds.
#define RUNCHECK_NONE 0
#define RUNCHECK_WINDOW 1
#define RUNCHECK_PROCESS 2

// Verification modes: 0 compares MD5, every other value last-write time and size.
#define VERIFY_MD5 0
#define VERIFY_DATE_SIZE 1

// How an add entry's data holds the file: its bytes as they are, or a difference record decoded
// against an empty old file (the data size is then the record's size).
#define ADD_STORAGE_RAW 0
#define ADD_STORAGE_RECORD 1
// A difference record decoded against the entry's base, the old file its base index names: the
// update entries, then the delete entries, then the kept files, counted from 0 in that order.
#define ADD_STORAGE_BASE_RECORD 2

// The tables of entries, in package order. The first three are applied; the kept table (format
// version PACKAGE_ADD_BASE_VERSION on) lists old files that are only verified, as bases.
#define TABLE_UPDATE 0
#define TABLE_ADD 1
#define TABLE_DELETE 2
#define TABLE_KEPT 3
#define APPLIED_TABLE_COUNT 3
#define TABLE_COUNT 4

// Difference record opcodes; every byte above OP_LITERAL_RANGE is passed over.
#define OP_END 0
#define OP_COPY_BLOCK 1
#define OP_COPY_BLOCKS 2
#define OP_COPY_RANGE 3
#define OP_LITERAL_BLOCK 4
#define OP_LITERAL_BLOCKS 5
#define OP_LITERAL_RANGE 6

// Longest path, terminator included, in the package's file names and the stub's buffers.
#define ZEV_MAX_PATH 260u

// A format version the reader knows: the classic line, or our own.
inline bool IsKnownPackageVersion(uint16_t version)
{
    return version <= PACKAGE_MAX_VERSION || version == PACKAGE_ADD_STORAGE_VERSION ||
           version == PACKAGE_ADD_BASE_VERSION || version == PACKAGE_MULTI_VERSION;
}

// A stored offset (of a record or an added file's bytes) that the stub can reach in its own file.
inline bool IsReachableOffset(uint64_t offset)
{
    return offset < FILE_POSITION_LIMIT - PACKAGE_OFFSET;
}

#endif
