/*
 * Reads and writes each block of a package through a cursor and a sink, with one decoder and one
 * encoder per block that visit the same fields in the same order under the same conditions on
 * kind, table and format version. Decoders clear their structure first, stop at the first failing
 * read and return its code. They also check lengths, counts and section offsets against
 * BytesBeforeTrailer before trusting them, so a forged value cannot force an allocation or point
 * past the trailer. HasFingerprint, HasData and HasStorage decide which fields an entry has, and
 * FileEntrySize, DecodeFileEntry and EncodeFileEntry all ask them, so the three agree on an
 * entry's layout.
 */
#include "package/package_blocks.h"

#include <stddef.h>
#include <string.h>

#include "support/path_text.h"

// storage must follow dataSize directly; reordering or resizing any field from name to dataSize
// fails this check at compile time.
static_assert(offsetof(FileEntry, storage) == ZEV_MAX_PATH + FINGERPRINT_SIZE + FILETIME_SIZE + 4 + 4,
              "a FileEntry's first 292 bytes are the fields every format version has, with nothing between them");

namespace {

// These three tests are the one layout rule that FileEntrySize, DecodeFileEntry and
// EncodeFileEntry share; every table but add has a fingerprint.
bool HasFingerprint(int table) { return table != TABLE_ADD; }
bool HasData(int table) { return table == TABLE_UPDATE || table == TABLE_ADD; }
bool HasStorage(int table, uint16_t formatVersion)
{
    return table == TABLE_ADD && formatVersion >= PACKAGE_ADD_STORAGE_VERSION;
}
bool IsKnownStorage(uint8_t storage, uint16_t formatVersion)
{
    // Raw and record storage are accepted in any version that has a storage byte; base-record
    // storage only from PACKAGE_ADD_BASE_VERSION on, so an older package that names it is refused.
    if (storage == ADD_STORAGE_RAW || storage == ADD_STORAGE_RECORD) return true;
    return storage == ADD_STORAGE_BASE_RECORD && formatVersion >= PACKAGE_ADD_BASE_VERSION;
}

// Reads a length word and then that many bytes into a new block one byte longer; a length of 0
// returns RESULT_OK with no allocation and leaves *document as it was.
ResultCode ReadDocument(PackageCursor* cursor, const BlockAllocator* memory, uint32_t* length, char** document)
{
    ResultCode result = ReadPackageU32(cursor, length);
    if (result != RESULT_OK || *length == 0) return result;
    // A length beyond the package's end is refused before anything is allocated; this also keeps
    // length + 1 from wrapping around.
    if (*length > BytesBeforeTrailer(cursor)) return ERR_PACKAGE_READ;
    char* text = (char*)AllocateBlock(memory, *length + 1);
    if (text == 0) return ERR_PACKAGE_READ;
    *document = text;  // the caller releases it even when the read below fails
    return ReadPackageBytes(cursor, text, *length);
}

// A section starts before the trailer: its tables header at least must be there.
ResultCode ReadSectionOffset(PackageCursor* cursor, uint32_t* offset)
{
    ResultCode result = ReadPackageU32(cursor, offset);
    if (result != RESULT_OK) return result;
    // A copy of the cursor placed at the offset makes the check without moving the real cursor,
    // which stays just past the offset word; zero bytes before the trailer means the offset is at
    // or past it.
    PackageCursor section = {cursor->source, *offset};
    return BytesBeforeTrailer(&section) == 0 ? ERR_PACKAGE_READ : RESULT_OK;
}

ResultCode WriteDocument(ByteSink* sink, const char* document, uint32_t length)
{
    ResultCode result = WritePackageU32(sink, length);
    return result == RESULT_OK ? WritePackageBytes(sink, document, length) : result;
}

}  // namespace

uint32_t FileEntrySize(int table, uint16_t formatVersion, uint32_t nameLength, uint8_t storage)
{
    // One length byte plus the name, then the optional groups in the order DecodeFileEntry reads
    // them. Example: an add entry with base-record storage and a 10-byte name, at
    // PACKAGE_ADD_BASE_VERSION, takes 11 + FILETIME_SIZE + 4 + 4 + 1 + 4 bytes.
    uint32_t size = 1 + nameLength;
    if (HasFingerprint(table)) size += FINGERPRINT_SIZE;
    if (HasData(table)) size += FILETIME_SIZE + 4 + 4;
    if (HasStorage(table, formatVersion)) size += 1;
    if (HasStorage(table, formatVersion) && storage == ADD_STORAGE_BASE_RECORD) size += 4;
    return size;
}

uint32_t VersionsBlockSize(const VersionsBlock* versions)
{
    // One count byte and the new version's offset word, then for each version a length byte, its
    // text and its tables offset; two versions "1.0" and "1.1" give 5 + 2 × (1 + 3 + 4) = 21.
    uint32_t size = 1 + 4;
    for (uint8_t index = 0; index < versions->count; ++index) size += 1 + versions->versions[index].text.length + 4;
    return size;
}

int TableCount(uint16_t formatVersion)
{
    return formatVersion >= PACKAGE_ADD_BASE_VERSION ? TABLE_COUNT : APPLIED_TABLE_COUNT;
}

bool LocateBase(const uint32_t counts[TABLE_COUNT], uint32_t baseIndex, int* table, uint32_t* index)
{
    // Base indexes number the old files of the update, delete and kept tables in this order, as if
    // the three were one list.
    static const int kBaseTables[] = {TABLE_UPDATE, TABLE_DELETE, TABLE_KEPT};
    for (size_t base = 0; base < sizeof(kBaseTables) / sizeof(kBaseTables[0]); ++base) {
        const uint32_t count = counts[kBaseTables[base]];
        if (baseIndex < count) {
            *table = kBaseTables[base];
            *index = baseIndex;
            return true;
        }
        // baseIndex is only reduced when it is at least count, so it cannot wrap. Example: counts
        // update 3, delete 2, kept 4 and baseIndex 4 give delete index 1; baseIndex 9 goes past
        // all three (9 − 3 − 2 = 4, not below 4) and returns false.
        baseIndex -= count;
    }
    return false;
}

void MakeDateSizeFingerprint(PackageFileTime lastWriteTime, uint32_t size, uint8_t fingerprint[FINGERPRINT_SIZE])
{
    // Each word is stored low byte first. Example: size 0x1234 puts 34 12 00 00 in bytes 8 to 11;
    // bytes 12 to 15 are always zero.
    const uint32_t words[4] = {lastWriteTime.low, lastWriteTime.high, size, 0};
    for (int word = 0; word < 4; ++word)
        for (int byte = 0; byte < 4; ++byte) fingerprint[word * 4 + byte] = (uint8_t)(words[word] >> (8 * byte));
}

ResultCode DecodePackageHeader(PackageCursor* cursor, PackageHeaderBlock* header)
{
    // Cleared first, so every field this version or flag does not carry reads as zero.
    memset(header, 0, sizeof(*header));
    char magic[PACKAGE_MAGIC_SIZE];
    ResultCode result = ReadPackageBytes(cursor, magic, PACKAGE_MAGIC_SIZE);
    if (result != RESULT_OK) return result;
    if (memcmp(magic, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE) != 0) return ERR_NOT_PACKAGE;
    result = ReadPackageU16(cursor, &header->formatVersion);
    if (result != RESULT_OK) return result;
    // The version is checked before any string is read, so an unknown layout ends as
    // ERR_PACKAGE_VERSION and is not read field by field.
    if (!IsKnownPackageVersion(header->formatVersion)) return ERR_PACKAGE_VERSION;
    if (result == RESULT_OK) result = ReadPackageString(cursor, &header->title);
    if (result == RESULT_OK) result = ReadPackageString(cursor, &header->oldVersion);
    if (result == RESULT_OK) result = ReadPackageString(cursor, &header->newVersion);
    if (result == RESULT_OK) result = ReadPackageString(cursor, &header->copyright);
    if (result == RESULT_OK) result = ReadPackageU8(cursor, &header->passwordFlag);
    // Only a flag of exactly 1 brings the digest; any other value ends the header after the flag
    // byte.
    if (result == RESULT_OK && header->passwordFlag == 1)
        result = ReadPackageBytes(cursor, header->passwordDigest, PACKAGE_DIGEST_SIZE);
    return result;
}

ResultCode DecodeFolderSource(PackageCursor* cursor, FolderSourceBlock* source)
{
    memset(source, 0, sizeof(*source));
    ResultCode result = ReadPackageU8(cursor, &source->kind);
    // An ask kind, or one above FOLDER_FIXED, is the kind byte alone and still decodes as
    // RESULT_OK with the other fields zero.
    if (result != RESULT_OK || source->kind == FOLDER_ASK || source->kind > FOLDER_FIXED) return result;
    result = ReadPackageU8(cursor, &source->index);
    if (result != RESULT_OK) return result;
    // A registry root outside the table ends the block after its index byte, and no string is
    // read.
    if (source->kind == FOLDER_REGISTRY && source->index >= REGISTRY_ROOT_COUNT) return RESULT_OK;
    if (result == RESULT_OK) result = ReadPackageString(cursor, &source->path);
    // Fixed sources have no section and only INI sources have a key, so after the index a block
    // holds one, two or three strings by kind.
    if (result == RESULT_OK && source->kind != FOLDER_FIXED) result = ReadPackageString(cursor, &source->section);
    if (result == RESULT_OK && source->kind == FOLDER_INI) result = ReadPackageString(cursor, &source->key);
    return result;
}

ResultCode DecodeRunCheck(PackageCursor* cursor, RunCheckBlock* check)
{
    memset(check, 0, sizeof(*check));
    ResultCode result = ReadPackageU8(cursor, &check->kind);
    // A kind other than window or process is the kind byte alone; only window checks carry a class
    // name before the wait byte.
    if (result != RESULT_OK || (check->kind != RUNCHECK_WINDOW && check->kind != RUNCHECK_PROCESS)) return result;
    if (result == RESULT_OK) result = ReadPackageString(cursor, &check->name);
    if (result == RESULT_OK && check->kind == RUNCHECK_WINDOW) result = ReadPackageString(cursor, &check->className);
    if (result == RESULT_OK) result = ReadPackageU8(cursor, &check->wait);
    return result;
}

ResultCode DecodeLaunchBlock(PackageCursor* cursor, const BlockAllocator* memory, LaunchBlock* launch)
{
    memset(launch, 0, sizeof(*launch));
    ResultCode result = ReadPackageString(cursor, &launch->launchProgram);
    // The second document is tried only when the first read succeeded, and documentBefore may
    // already hold a block when it fails.
    if (result == RESULT_OK)
        result = ReadDocument(cursor, memory, &launch->documentBeforeLength, &launch->documentBefore);
    if (result == RESULT_OK)
        result = ReadDocument(cursor, memory, &launch->documentAfterLength, &launch->documentAfter);
    return result;
}

ResultCode DecodeVersionsBlock(PackageCursor* cursor, VersionsBlock* versions)
{
    memset(versions, 0, sizeof(*versions));
    ResultCode result = ReadPackageU8(cursor, &versions->count);
    // The count is checked before the loop, so the versions array is never filled past
    // PACKAGE_MAX_OLD_VERSIONS; the loop stops at the first failing version.
    if (result == RESULT_OK && (versions->count == 0 || versions->count > PACKAGE_MAX_OLD_VERSIONS))
        result = ERR_PACKAGE_READ;
    for (uint8_t index = 0; index < versions->count && result == RESULT_OK; ++index) {
        OldVersionEntry* version = &versions->versions[index];
        result = ReadPackageString(cursor, &version->text);
        // The stub reads a version text up to its first zero byte: it must not read as empty.
        if (result == RESULT_OK && version->text.text[0] == '\0') result = ERR_PACKAGE_READ;
        if (result == RESULT_OK) result = ReadSectionOffset(cursor, &version->tablesOffset);
    }
    if (result == RESULT_OK) result = ReadSectionOffset(cursor, &versions->newVersionOffset);
    return result;
}

ResultCode DecodeTablesHeader(PackageCursor* cursor, uint16_t formatVersion, TablesHeader* tables)
{
    memset(tables, 0, sizeof(*tables));
    ResultCode result = ReadPackageU8(cursor, &tables->verificationMode);
    // Only the counts this format version has are read; the rest keep the zero from memset, so
    // before PACKAGE_ADD_BASE_VERSION the kept count is 0.
    for (int table = 0; table < TableCount(formatVersion) && result == RESULT_OK; ++table)
        result = ReadPackageU32(cursor, &tables->counts[table]);
    if (result != RESULT_OK) return result;
    // Refused before any entry is allocated, so a forged count never makes the reader allocate
    // beyond what the package holds.
    uint64_t needed = 0;
    // Each entry is counted at its size with an empty name and raw storage, the least an entry of
    // that table can take; the sum is 64-bit, so counts near 2^32 times an entry size cannot wrap.
    for (int table = 0; table < TABLE_COUNT; ++table)
        needed += (uint64_t)tables->counts[table] * FileEntrySize(table, formatVersion, 0);
    return needed > BytesBeforeTrailer(cursor) ? ERR_PACKAGE_READ : RESULT_OK;
}

ResultCode DecodeFileEntry(PackageCursor* cursor, int table, uint16_t formatVersion, FileEntry* entry)
{
    memset(entry, 0, sizeof(*entry));
    PackageString name;
    ResultCode result = ReadPackageString(cursor, &name);
    if (result == RESULT_OK) memcpy(entry->name, name.text, name.length + 1u);
    // A name reaching out of the target folder would let a package write anywhere the user can.
    if (result == RESULT_OK && !IsNameInsideFolder(entry->name)) result = ERR_PACKAGE_READ;
    if (result == RESULT_OK && HasFingerprint(table))
        result = ReadPackageBytes(cursor, entry->fingerprint, FINGERPRINT_SIZE);
    if (HasData(table)) {
        if (result == RESULT_OK) result = ReadPackageU32(cursor, &entry->lastWriteTime.low);
        if (result == RESULT_OK) result = ReadPackageU32(cursor, &entry->lastWriteTime.high);
        if (result == RESULT_OK) result = ReadPackageU32(cursor, &entry->dataOffset);
        if (result == RESULT_OK) result = ReadPackageU32(cursor, &entry->dataSize);
    }
    if (result == RESULT_OK && HasStorage(table, formatVersion)) {
        result = ReadPackageU8(cursor, &entry->storage);
        // An unknown storage byte gives ERR_BAD_DIFF rather than ERR_PACKAGE_READ, so a caller can
        // tell data it cannot decode from a short or refused package.
        if (result == RESULT_OK && !IsKnownStorage(entry->storage, formatVersion)) result = ERR_BAD_DIFF;
    }
    // The base index follows the storage byte only for base-record storage; its range is checked
    // later against the tables through LocateBase.
    if (result == RESULT_OK && entry->storage == ADD_STORAGE_BASE_RECORD)
        result = ReadPackageU32(cursor, &entry->baseIndex);
    return result;
}

ResultCode EncodePackageHeader(ByteSink* sink, const PackageHeaderBlock* header)
{
    // Each encoder writes its decoder's fields in the same order and under the same conditions;
    // changing one layout means changing both, and FileEntrySize for entries.
    ResultCode result = WritePackageBytes(sink, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE);
    if (result == RESULT_OK) result = WritePackageU16(sink, header->formatVersion);
    if (result == RESULT_OK) result = WritePackageString(sink, &header->title);
    if (result == RESULT_OK) result = WritePackageString(sink, &header->oldVersion);
    if (result == RESULT_OK) result = WritePackageString(sink, &header->newVersion);
    if (result == RESULT_OK) result = WritePackageString(sink, &header->copyright);
    if (result == RESULT_OK) result = WritePackageU8(sink, header->passwordFlag);
    if (result == RESULT_OK && header->passwordFlag == 1)
        result = WritePackageBytes(sink, header->passwordDigest, PACKAGE_DIGEST_SIZE);
    return result;
}

ResultCode EncodeFolderSource(ByteSink* sink, const FolderSourceBlock* source)
{
    ResultCode result = WritePackageU8(sink, source->kind);
    // The same early exit as decoding: for ask and unknown kinds only the kind byte is written.
    if (result != RESULT_OK || source->kind == FOLDER_ASK || source->kind > FOLDER_FIXED) return result;
    if (result == RESULT_OK) result = WritePackageU8(sink, source->index);
    if (result == RESULT_OK) result = WritePackageString(sink, &source->path);
    if (result == RESULT_OK && source->kind != FOLDER_FIXED) result = WritePackageString(sink, &source->section);
    if (result == RESULT_OK && source->kind == FOLDER_INI) result = WritePackageString(sink, &source->key);
    return result;
}

ResultCode EncodeRunCheck(ByteSink* sink, const RunCheckBlock* check)
{
    ResultCode result = WritePackageU8(sink, check->kind);
    if (result != RESULT_OK || (check->kind != RUNCHECK_WINDOW && check->kind != RUNCHECK_PROCESS)) return result;
    if (result == RESULT_OK) result = WritePackageString(sink, &check->name);
    if (result == RESULT_OK && check->kind == RUNCHECK_WINDOW) result = WritePackageString(sink, &check->className);
    if (result == RESULT_OK) result = WritePackageU8(sink, check->wait);
    return result;
}

ResultCode EncodeLaunchBlock(ByteSink* sink, const LaunchBlock* launch)
{
    ResultCode result = WritePackageString(sink, &launch->launchProgram);
    if (result == RESULT_OK) result = WriteDocument(sink, launch->documentBefore, launch->documentBeforeLength);
    if (result == RESULT_OK) result = WriteDocument(sink, launch->documentAfter, launch->documentAfterLength);
    return result;
}

ResultCode EncodeVersionsBlock(ByteSink* sink, const VersionsBlock* versions)
{
    ResultCode result = WritePackageU8(sink, versions->count);
    // Writes the count byte, then each text and its tables offset, then the new version's offset,
    // in the order that VersionsBlockSize counts them.
    for (uint8_t index = 0; index < versions->count && result == RESULT_OK; ++index) {
        result = WritePackageString(sink, &versions->versions[index].text);
        if (result == RESULT_OK) result = WritePackageU32(sink, versions->versions[index].tablesOffset);
    }
    return result == RESULT_OK ? WritePackageU32(sink, versions->newVersionOffset) : result;
}

ResultCode EncodeTablesHeader(ByteSink* sink, uint16_t formatVersion, const TablesHeader* tables)
{
    ResultCode result = WritePackageU8(sink, tables->verificationMode);
    // Only TableCount(formatVersion) counts are written, so the kept table's count is left out
    // before PACKAGE_ADD_BASE_VERSION.
    for (int table = 0; table < TableCount(formatVersion) && result == RESULT_OK; ++table)
        result = WritePackageU32(sink, tables->counts[table]);
    return result;
}

ResultCode EncodeFileEntry(ByteSink* sink, int table, uint16_t formatVersion, const FileEntry* entry)
{
    size_t length = strlen(entry->name);
    // The name's length goes out as a single byte, so a longer name is refused before any byte of
    // the entry is written.
    if (length > PACKAGE_STRING_MAX) return ERR_WRITE;  // no package string can hold it
    ResultCode result = WritePackageU8(sink, (uint8_t)length);
    if (result == RESULT_OK) result = WritePackageBytes(sink, entry->name, (uint32_t)length);
    if (result == RESULT_OK && HasFingerprint(table))
        result = WritePackageBytes(sink, entry->fingerprint, FINGERPRINT_SIZE);
    if (HasData(table)) {
        if (result == RESULT_OK) result = WritePackageU32(sink, entry->lastWriteTime.low);
        if (result == RESULT_OK) result = WritePackageU32(sink, entry->lastWriteTime.high);
        if (result == RESULT_OK) result = WritePackageU32(sink, entry->dataOffset);
        if (result == RESULT_OK) result = WritePackageU32(sink, entry->dataSize);
    }
    if (result == RESULT_OK && HasStorage(table, formatVersion)) result = WritePackageU8(sink, entry->storage);
    if (result == RESULT_OK && HasStorage(table, formatVersion) && entry->storage == ADD_STORAGE_BASE_RECORD)
        result = WritePackageU32(sink, entry->baseIndex);
    return result;
}
