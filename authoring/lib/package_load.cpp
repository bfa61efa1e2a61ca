/*
 * Turns a package file's bytes into a ParsedPackage, and decodes single diff records on their own.
 * ParsePackage finds the package either at the start of the file or after a self-extracting stub,
 * then reads its trailing digest. It then decodes the header, the folder, run-check and launch
 * blocks, and either one set of four tables or a versions block with one table section per old
 * version. ReadTables keeps each entry's stored offset and size in vectors parallel to the tables,
 * and ParsePackage later cuts those byte ranges out of the body. Every refusal is thrown as a
 * PackageError whose text names the block or entry and, where known, the cursor offset.
 * DecodeRecord runs the diff decoder on one record, either against real old bytes or against an
 * old file and a new file that only check bounds.
 */
#include "authoring/lib/package_load.h"

#include <algorithm>
#include <cstring>

#include "authoring/lib/cp932.h"
#include "authoring/lib/execution_level.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/memory_streams.h"
#include "package/branch_filter.h"
#include "package/compact_references.h"
#include "package/diff_record.h"
#include "package/shifted_old.h"
#include "package/table_filter.h"
#include "package/package_blocks.h"
#include "package/package_bounds.h"
#include "package/package_digest.h"
#include "support/path_text.h"

namespace zev {

namespace {

// Copies exactly `length` bytes, so the package text need not end in a NUL and any embedded NUL is
// kept.
std::string Text(const PackageString& text) { return std::string(text.text, text.length); }

// Gives the cursor's byte position at the failure, e.g. a cursor at 120 gives " (offset 120)".
std::string At(const PackageCursor& cursor) { return " (offset " + std::to_string(cursor.position) + ")"; }

// A block the updater could not read either: why, in zevpack's words.
void Require(ResultCode result, const PackageCursor& cursor, const std::string& block)
{
    // Every non-OK code is reported as truncation, so callers test for codes that need their own
    // wording before calling Require.
    if (result != RESULT_OK) throw PackageError("package ends inside " + block + At(cursor));
}

// The documents come from the C library's allocator and are given back once copied.
struct LaunchDocuments {
    BlockAllocator memory;
    // Value-initialised, so the document pointers the destructor hands back start null until
    // DecodeLaunchBlock fills them.
    LaunchBlock block{};
    LaunchDocuments() { SystemAllocatorInit(&memory); }
    // Runs both on normal return and when a Require in ReadBlocks throws, so the documents are
    // released on either path.
    ~LaunchDocuments()
    {
        ReleaseBlock(&memory, block.documentBefore);
        ReleaseBlock(&memory, block.documentAfter);
    }
};

void ReadHeader(PackageCursor* cursor, PackageDefinition& definition)
{
    PackageHeaderBlock header;
    ResultCode result = DecodePackageHeader(cursor, &header);
    // Checked before the generic Require so that a wrong magic and an unknown version get their
    // own messages instead of "ends inside".
    if (result == ERR_NOT_PACKAGE) throw PackageError("not a package: wrong magic");
    // The message uses header.formatVersion, so it relies on the decoder having stored the version
    // it rejected.
    if (result == ERR_PACKAGE_VERSION)
        throw PackageError("format version " + std::to_string(header.formatVersion) + " is unknown (known: up to " +
                           std::to_string(PACKAGE_MAX_VERSION) + ", " + std::to_string(PACKAGE_ADD_STORAGE_VERSION) +
                           ", " + std::to_string(PACKAGE_ADD_BASE_VERSION) + " and " +
                           std::to_string(PACKAGE_MULTI_VERSION) + ")");
    Require(result, *cursor, "the header");
    definition.formatVersion = header.formatVersion;
    definition.title = Text(header.title);
    definition.oldVersion = Text(header.oldVersion);
    definition.newVersion = Text(header.newVersion);
    definition.copyright = Text(header.copyright);
    definition.passwordFlag = header.passwordFlag;
    // The digest is copied only when the flag is exactly 1; for any other value passwordDigest
    // keeps its default contents.
    if (header.passwordFlag == 1)
        std::memcpy(definition.passwordDigest.data(), header.passwordDigest, definition.passwordDigest.size());
}

void ReadBlocks(PackageCursor* cursor, PackageDefinition& definition)
{
    FolderSourceBlock folder;
    Require(DecodeFolderSource(cursor, &folder), *cursor, "the folder-source block");
    definition.folder.kind = folder.kind;
    definition.folder.index = folder.index;
    definition.folder.path = Text(folder.path);
    definition.folder.section = Text(folder.section);
    definition.folder.key = Text(folder.key);
    // Packages older than PACKAGE_LAUNCH_VERSION end their blocks here, so their run-check and
    // launch fields keep their defaults.
    if (definition.formatVersion < PACKAGE_LAUNCH_VERSION) return;

    RunCheckBlock check;
    Require(DecodeRunCheck(cursor, &check), *cursor, "the running-check block");
    definition.runCheck.kind = check.kind;
    definition.runCheck.windowTitle = Text(check.name);
    definition.runCheck.windowClass = Text(check.className);
    definition.runCheck.wait = check.wait;

    LaunchDocuments launch;
    Require(DecodeLaunchBlock(cursor, &launch.memory, &launch.block), *cursor,
            "the launch block, or one of its documents is longer than the package");
    definition.launchProgram = Text(launch.block.launchProgram);
    // A null document becomes an empty string; otherwise exactly documentBeforeLength bytes are
    // copied, NULs included.
    definition.documentBefore.assign(launch.block.documentBefore ? launch.block.documentBefore : "",
                                     launch.block.documentBeforeLength);
    definition.documentAfter.assign(launch.block.documentAfter ? launch.block.documentAfter : "",
                                    launch.block.documentAfterLength);
}

// Joins the two 32-bit halves of the FILETIME, e.g. high 1 and low 2 give 0x100000002.
uint64_t TimeOf(const FileEntry& entry) { return uint64_t(entry.lastWriteTime.high) << 32 | entry.lastWriteTime.low; }

Digest FingerprintOf(const FileEntry& entry)
{
    Digest digest;
    std::memcpy(digest.data(), entry.fingerprint, digest.size());
    return digest;
}

// What the updater refuses before verifying anything: a base that no verified old file is, or one
// that stands where an added file is written.
void CheckAddBases(const PackageDefinition& definition, const std::string& where)
{
    // Only base-record adds are checked; `i + 1` makes entry numbers in messages count from 1.
    for (size_t i = 0; i < definition.adds.size(); ++i) {
        const AddEntry& add = definition.adds[i];
        if (add.storage != ADD_STORAGE_BASE_RECORD) continue;
        const std::string which = where + "add entry " + std::to_string(i + 1);
        const std::string* base = BaseName(definition, add.baseIndex);
        if (base == nullptr)
            throw PackageError(which + ": base index " + std::to_string(add.baseIndex) + " names no old file");
        // Every add is compared, so a base whose name matches any added file, under
        // IsSameEntryName's notion of equality, is refused.
        for (const AddEntry& other : definition.adds)
            if (IsSameEntryName(base->c_str(), other.name.c_str()))
                throw PackageError(which + ": its base " + Cp932ToUtf8(*base) + " is a file the update adds");
    }
}

// The four tables of a package, or of one section of a package for several old versions (`where`
// then names it), into `definition`'s tables.
void ReadTables(PackageCursor* cursor, uint16_t formatVersion, const std::string& where, PackageDefinition& definition,
                std::vector<StoredData>& updateData, std::vector<StoredData>& addData)
{
    // Indexed by table number, so the order must match the TABLE_* constants used below.
    static const char* const kTableNames[TABLE_COUNT] = {"update", "add", "delete", "kept"};
    TablesHeader tables;
    Require(DecodeTablesHeader(cursor, formatVersion, &tables), *cursor,
            where + "the entry counts, or they are larger than the package");
    // Overwritten on each call; for a multi-version package, ReadVersions keeps the mode of the
    // last section read.
    definition.verificationMode = tables.verificationMode;
    for (int table = 0; table < TABLE_COUNT; ++table) {
        for (uint32_t i = 0; i < tables.counts[table]; ++i) {
            FileEntry entry;
            const ResultCode result = DecodeFileEntry(cursor, table, formatVersion, &entry);
            const std::string which = where + kTableNames[table] + " entry " + std::to_string(i + 1);
            // ERR_BAD_DIFF is the one code here that means an unreadable storage kind; every other
            // failure gets the generic text below.
            if (result == ERR_BAD_DIFF)
                throw PackageError(which + ": storage kind " + std::to_string(entry.storage) +
                                   " is not one the updater reads" + At(*cursor));
            if (result != RESULT_OK)
                throw PackageError(which + ": the package ends inside it, or its name leads out of the target folder" +
                                   At(*cursor));
            // Offset and size are kept in updateData or addData at the same index as the entry,
            // because the body size is only known once all tables are read.
            const StoredData data = {entry.dataOffset, entry.dataSize};
            if (table == TABLE_UPDATE) {
                definition.updates.push_back({entry.name, FingerprintOf(entry), TimeOf(entry), Bytes()});
                updateData.push_back(data);
            } else if (table == TABLE_ADD) {
                definition.adds.push_back(
                    {entry.name, TimeOf(entry), Bytes(), std::string(), 0, entry.storage, entry.baseIndex});
                addData.push_back(data);
            } else if (table == TABLE_DELETE) {
                definition.deletes.push_back({entry.name, FingerprintOf(entry)});
            } else {
                definition.kept.push_back({entry.name, FingerprintOf(entry)});
            }
        }
    }
    // Runs after all four tables are read, because BaseName needs every table's count to resolve a
    // base index.
    CheckAddBases(definition, where);
}

// The versions block and every section. Sections have the version-201 tables; the new version's
// lists only the files that tell it is there.
void ReadVersions(PackageCursor* cursor, ParsedPackage& parsed)
{
    VersionsBlock block;
    Require(DecodeVersionsBlock(cursor, &block), *cursor,
            "the versions block, or it counts no version or more than " + std::to_string(PACKAGE_MAX_OLD_VERSIONS) +
                ", names an empty version or a section past the package");
    PackageDefinition& definition = parsed.definition;
    // Each section is read through its own cursor at its stored offset, so the main cursor stays
    // just past the versions block.
    for (uint8_t v = 0; v < block.count; ++v) {
        const std::string version = Text(block.versions[v].text);
        PackageDefinition tables;
        ParsedPackage::VersionData data;
        data.tablesOffset = block.versions[v].tablesOffset;
        PackageCursor section = {cursor->source, data.tablesOffset};
        // Sections are always decoded with the PACKAGE_ADD_BASE_VERSION table layout, whatever the
        // header's version is.
        ReadTables(&section, PACKAGE_ADD_BASE_VERSION, "version " + Cp932ToUtf8(version) + ": ", tables,
                   data.updateData, data.addData);
        definition.verificationMode = tables.verificationMode;
        // Sections can lie past the main cursor, so headerSize grows to the farthest byte any
        // table read reached.
        parsed.headerSize = std::max<uint64_t>(parsed.headerSize, section.position);
        definition.versions.push_back(TakeVersionTables(version, std::move(tables)));
        parsed.versionData.push_back(std::move(data));
    }
    parsed.newVersionOffset = block.newVersionOffset;
    PackageCursor section = {cursor->source, block.newVersionOffset};
    PackageDefinition tables;
    std::vector<StoredData> none;
    // Both vectors are the same throwaway `none`, since this section's stored data is never
    // sliced; any entry that would have data is refused below anyway.
    ReadTables(&section, PACKAGE_ADD_BASE_VERSION, "the new version's section: ", tables, none, none);
    parsed.headerSize = std::max<uint64_t>(parsed.headerSize, section.position);
    // Only kept entries are allowed; they become the files that show the new version is present.
    if (!tables.updates.empty() || !tables.adds.empty() || !tables.deletes.empty())
        throw PackageError("the new version's section has update, add or delete entries");
    definition.newVersionFiles = std::move(tables.kept);
}

Bytes Slice(const uint8_t* body, uint64_t bodySize, const StoredData& data, const std::string& what)
{
    // The offset is widened before adding, so the sum of offset and size cannot wrap around and
    // slip past the bound.
    if (uint64_t(data.offset) + data.size > bodySize)
        throw PackageError(what + ": stored bytes lie outside the package body");
    return Bytes(body + data.offset, body + data.offset + data.size);
}

// Files in a package stay below 2 GiB, and so do old offsets.
constexpr uint32_t kLargestFile = FILE_POSITION_LIMIT - 1;

// An old file for decoding without one: any copy inside the largest old file succeeds, and
// nothing is read.
int ReadNothing(ByteSource*, uint32_t position, void*, uint32_t size)
{
    // Returns 1 when position plus size stays within kLargestFile. It subtracts instead of adding
    // so nothing overflows: position kLargestFile with size 0 passes, with size 1 fails.
    return position <= kLargestFile && size <= kLargestFile - position;
}

// A new file that is only counted, up to the largest file a package can hold: so even a forged
// run of small blocks ends.
int CountOnly(ByteSink* sink, const void*, uint32_t size)
{
    // Compares against the room left rather than adding to `written`, so the check itself cannot
    // overflow.
    return size <= kLargestFile - sink->written;
}

std::string CompactRecordError(ResultCode result)
{
    switch (result) {
    case ERR_BAD_DIFF:
        return "compact record damaged: shorter than its header, a length or position out of bounds, or coded data "
               "running past its size";
    case ERR_PACKAGE_READ: return "compact record cannot be read, or its decoder cannot get memory";
    case ERR_OLD_READ: return "match outside the old file";
    case ERR_WRITE: return "record makes a file of 2 GiB or more";
    default: return "cannot be decoded (result " + std::to_string(result) + ")";
    }
}

std::string RecordError(ResultCode result, const DiffDecoder& decoder)
{
    // Compact records get their own texts. For classic ones, a nonzero consumed count means the
    // header was read, which decides how ERR_BAD_DIFF and ERR_PACKAGE_READ are described.
    if (decoder.version == DIFF_COMPACT_VERSION) return CompactRecordError(result);
    const bool headerRead = decoder.classic.consumed != 0;
    switch (result) {
    case ERR_BAD_DIFF: return headerRead ? "explicit length longer than the block size" : "wrong record magic";
    case ERR_DIFF_VERSION: return "record version " + std::to_string(decoder.version) + " is not one the updater reads";
    case ERR_PACKAGE_READ:
        return headerRead ? "record ends inside an operation, or has no OP_END within its size"
                          : "record shorter than its header, or its block cannot be held in memory";
    case ERR_OLD_READ: return "copy outside the old file";
    case ERR_WRITE: return "record makes a file of 2 GiB or more";
    default: return "cannot be decoded (result " + std::to_string(result) + ")";
    }
}

// What an update's stub asks of Windows; a stub that is no Windows program is no fault of the package.
void ReadStub(const Bytes& file, ParsedPackage& parsed)
{
    try {
        // stubIsImage becomes true only if all three reads succeed. On an ImageError,
        // executionLevel is cleared and the error is swallowed, so a stub that is not an image
        // does not stop the parse.
        parsed.executionLevel = ReadExecutionLevel(file);
        parsed.imageChecksum = StoredImageChecksum(file);
        parsed.computedImageChecksum = ComputeImageChecksum(file);
        parsed.stubIsImage = true;
    } catch (const ImageError&) {
        parsed.executionLevel.clear();
    }
}

}  // namespace

const std::string* BaseName(const PackageDefinition& definition, uint32_t baseIndex)
{
    // The counts follow table order; LocateBase uses them to split the flat base index into a
    // table and an index within that table.
    const uint32_t counts[TABLE_COUNT] = {uint32_t(definition.updates.size()), uint32_t(definition.adds.size()),
                                          uint32_t(definition.deletes.size()), uint32_t(definition.kept.size())};
    int table;
    uint32_t index;
    if (!LocateBase(counts, baseIndex, &table, &index)) return nullptr;
    if (table == TABLE_UPDATE) return &definition.updates[index].name;
    return table == TABLE_DELETE ? &definition.deletes[index].name : &definition.kept[index].name;
}

PackageDefinition VersionAsPackage(const PackageDefinition& definition, size_t version)
{
    // Starts from a full copy, so the header texts and blocks carry over, then puts the chosen
    // version's tables in place of the multi-version data. `version` must be below
    // versions.size(), since it is not checked.
    PackageDefinition single = definition;
    single.versions.clear();
    single.newVersionFiles.clear();
    const VersionTables& tables = definition.versions[version];
    single.formatVersion = PACKAGE_ADD_BASE_VERSION;
    single.oldVersion = tables.version;
    single.updates = tables.updates;
    single.adds = tables.adds;
    single.deletes = tables.deletes;
    single.kept = tables.kept;
    return single;
}

const char* RecordKindName(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Classic: return "classic";
    case RecordKind::Compact: return "compact";
    default: return "unknown";
    }
}

ParsedPackage ParsePackage(const Bytes& file)
{
    ParsedPackage parsed;
    size_t start = 0;
    // A file that starts with the magic is a bare package; any other file longer than
    // PACKAGE_OFFSET is taken to be a stub with the package at that offset.
    if (file.size() >= PACKAGE_MAGIC_SIZE && std::memcmp(file.data(), PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE) == 0) {
        start = 0;
    } else if (file.size() > PACKAGE_OFFSET) {
        start = PACKAGE_OFFSET;
        parsed.selfExtracting = true;
    } else {
        throw PackageError("no package: the file is neither a package nor longer than the stub");
    }
    uint64_t end = file.size();
    if (parsed.selfExtracting) {
        // Where the updater finds the package's end: before a signature's certificate table.
        ByteSource image;
        BytesSourceInit(&image, file.data(), file.size());
        PackageBounds bounds;
        // packageEnd stops before any certificate table, so a signature's bytes are not counted as
        // part of the package or its digest.
        LocatePackage(&image, &bounds);
        end = bounds.packageEnd;
        parsed.certificateOffset = bounds.certificateOffset;
        parsed.certificateSize = bounds.certificateSize;
        // The stub is read from the whole file, not from the package slice.
        ReadStub(file, parsed);
    }
    parsed.packageSize = end - start;
    // The digest sits at the package's end, so a package shorter than it has nothing to verify.
    if (parsed.packageSize < PACKAGE_DIGEST_SIZE) throw PackageError("package shorter than its digest");
    ByteSource package;
    BytesSourceInit(&package, file.data() + start, size_t(parsed.packageSize));

    PackageDigests digests;
    // The cursor at offset 0 only serves the error message.
    Require(ReadPackageDigests(&package, package.size, nullptr, &digests), PackageCursor{&package, 0}, "its digest");
    std::memcpy(parsed.computedDigest.data(), digests.computed, parsed.computedDigest.size());
    std::memcpy(parsed.storedDigest.data(), digests.stored, parsed.storedDigest.size());
    // A mismatch is recorded rather than thrown, so a damaged package can still be listed.
    parsed.digestOk = parsed.computedDigest == parsed.storedDigest;

    PackageCursor cursor = {&package, 0};
    ReadHeader(&cursor, parsed.definition);
    ReadBlocks(&cursor, parsed.definition);
    // Multi-version packages have a versions block and per-version sections in place of top-level
    // tables.
    if (parsed.definition.formatVersion == PACKAGE_MULTI_VERSION)
        ReadVersions(&cursor, parsed);
    else
        ReadTables(&cursor, parsed.definition.formatVersion, std::string(), parsed.definition, parsed.updateData,
                   parsed.addData);
    // Keeps the larger of the main cursor's end and any section end already recorded by
    // ReadVersions.
    parsed.headerSize = std::max<uint64_t>(parsed.headerSize, cursor.position);

    const uint8_t* body = file.data() + start;
    // Stored bytes must lie within the package minus its digest, so a slice can never take in the
    // digest bytes.
    const uint64_t bodySize = parsed.packageSize - PACKAGE_DIGEST_SIZE;
    PackageDefinition& definition = parsed.definition;
    for (size_t i = 0; i < definition.updates.size(); ++i)
        definition.updates[i].record =
            Slice(body, bodySize, parsed.updateData[i], "update entry " + std::to_string(i + 1));
    for (size_t i = 0; i < definition.adds.size(); ++i)
        definition.adds[i].data = Slice(body, bodySize, parsed.addData[i], "add entry " + std::to_string(i + 1));
    // For each version, updateData and addData line up with that version's tables the same way the
    // top-level vectors do.
    for (size_t v = 0; v < definition.versions.size(); ++v) {
        VersionTables& tables = definition.versions[v];
        const std::string where = "version " + Cp932ToUtf8(tables.version) + ": ";
        for (size_t i = 0; i < tables.updates.size(); ++i)
            tables.updates[i].record = Slice(body, bodySize, parsed.versionData[v].updateData[i],
                                             where + "update entry " + std::to_string(i + 1));
        for (size_t i = 0; i < tables.adds.size(); ++i)
            tables.adds[i].data =
                Slice(body, bodySize, parsed.versionData[v].addData[i], where + "add entry " + std::to_string(i + 1));
    }
    return parsed;
}

ParsedPackage ReadPackageFile(const std::string& path)
{
    Bytes file;
    try {
        // A FileError is rethrown as a PackageError so callers handle a single error type.
        file = ReadWholeFile(path);
    } catch (const FileError& error) {
        throw PackageError(error.what());
    }
    return ParsePackage(file);
}

namespace {

// A compact record's coding follows the old file's bytes, so without them only its header can be
// read: the kind, and the size of the file it makes.
DecodedRecord ReadCompactHeader(const uint8_t* record, size_t size)
{
    DecodedRecord decoded;
    decoded.version = DIFF_COMPACT_VERSION;
    decoded.kind = RecordKind::Compact;
    decoded.contentsDecoded = false;
    // Without the old file the coded data is not walked, so the whole record counts as consumed.
    decoded.consumed = size;
    if (size < DIFF_COMPACT_HEADER_SIZE) {
        decoded.error = "compact record shorter than its header";
        return decoded;
    }
    // newSize is the four bytes after the magic and the two-byte version.
    decoded.newSize = LoadU32(record + DIFF_MAGIC_SIZE + 2);
    decoded.compact.newSize = uint32_t(decoded.newSize);
    decoded.compact.references = (record[DIFF_COMPACT_HEADER_SIZE - 1] & COMPACT_FLAG_REFERENCES) != 0;
    // branches keeps the masked filter bits as they are, while the other flags are reduced to true
    // or false.
    decoded.compact.branches = record[DIFF_COMPACT_HEADER_SIZE - 1] & COMPACT_FLAG_FILTERS;
    decoded.compact.tables = (record[DIFF_COMPACT_HEADER_SIZE - 1] & COMPACT_FLAGS_OF_TABLES) != 0;
    decoded.compact.shiftedOld = (record[DIFF_COMPACT_HEADER_SIZE - 1] & COMPACT_FLAG_SHIFTED_OLD) != 0;
    decoded.ok = true;
    return decoded;
}

}  // namespace

DecodedRecord DecodeRecord(const uint8_t* record, size_t size, const Bytes* oldData)
{
    // The version can only be read when the magic matches and two more bytes follow it; it is
    // stored low byte first, so bytes 0x34 then 0x12 give 0x1234.
    const bool versionRead = size >= DIFF_MAGIC_SIZE + 2 && std::memcmp(record, DIFF_MAGIC, DIFF_MAGIC_SIZE) == 0;
    // Without old bytes, a compact record can only be described from its header.
    if (oldData == nullptr && versionRead && (record[4] | record[5] << 8) == DIFF_COMPACT_VERSION)
        return ReadCompactHeader(record, size);
    DecodedRecord decoded;
    ByteSource package;
    BytesSourceInit(&package, record, size);
    // With no old data, the old source accepts every copy that stays inside the largest old file
    // and reads nothing, so a classic record can still be walked and counted.
    ByteSource old = {ReadNothing, nullptr, kLargestFile, 0};
    if (oldData != nullptr) BytesSourceInit(&old, *oldData);
    VectorSink output;
    VectorSinkInit(&output, &decoded.output);
    ByteSink counter = {CountOnly, nullptr, 0, 0};
    // With real old data the output is collected in decoded.output; without it, bytes are only
    // counted, up to the largest file size.
    ByteSink* newFile = oldData != nullptr ? &output.sink : &counter;

    BlockAllocator memory;
    SystemAllocatorInit(&memory);
    DiffDecoder decoder = {&memory, 0, {}, {}};
    ResultCode result = DecodeDiffRecord(&decoder, &package, 0, uint32_t(size), &old, newFile, nullptr);
    decoded.version = decoder.version;
    // The kind is set only when a version was readable; otherwise it keeps its default.
    if (versionRead)
        decoded.kind = decoder.version <= DIFF_MAX_VERSION      ? RecordKind::Classic
                       : decoder.version == DIFF_COMPACT_VERSION ? RecordKind::Compact
                                                                 : RecordKind::Unknown;
    decoded.blockSize = decoder.classic.blockSize;
    // The compact decoder reads its record up to exactly its size, or refuses it.
    decoded.consumed = decoded.kind == RecordKind::Compact ? size : decoder.classic.consumed;
    for (size_t op = 0; op < decoded.opCounts.size(); ++op) decoded.opCounts[op] = decoder.classic.operations[op];
    decoded.compact = decoder.compact;
    // For classic records the size is what the sink received; compact records report the size
    // given in their header.
    decoded.newSize = decoded.kind == RecordKind::Compact ? decoder.compact.newSize : newFile->written;
    if (result != RESULT_OK) {
        decoded.error = RecordError(result, decoder);
    } else if (decoded.consumed != size) {
        decoded.error = "record ends before its stated size";
    } else {
        decoded.ok = true;
    }
    return decoded;
}

}  // namespace zev
