/*
 * Turns a parsed package into a report, either plain text or JSON, with the same facts in both.
 * DescribePackage picks DescribeText or DescribeJson. Each prints the header fields and then one
 * of two things: a single set of update, add, delete and kept tables, or, for a multi-version
 * package, each old version's tables followed by the data that several versions share. Records are
 * decoded without the old file, so sizes and operation counts are shown but no file is rebuilt.
 * Package strings are CP932 and go through Text before they are printed; Json then escapes them.
 */
#include "authoring/lib/package_listing.h"

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "authoring/lib/cp932.h"
#include "authoring/lib/execution_level.h"
#include "package/branch_filter.h"

namespace zev {

namespace {

// Indexed by a folder source's base index. BaseName bounds the index with BASE_FOLDER_COUNT rather
// than with this array's length, so the two must agree.
const char* const kBaseFolderNames[] = {"windows", "system", "program_files", "drive_root", "desktop", "personal"};
// Indexed by a registry folder source's root index; RootName bounds it with REGISTRY_ROOT_COUNT,
// which must match this array.
const char* const kRegistryRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
// Indexed by operation code in a classic record's opCounts. The text listing starts at 1 and so
// never prints "end"; the JSON listing prints every code, 0 included.
const char* const kOpNames[] = {"end", "copy_block", "copy_blocks", "copy_range", "literal_block", "literal_blocks",
                                "literal_range", "skipped"};
// Compilation fails if a name is missing or extra: OP_PASSED_OVER is the last code the counts
// hold, so there must be one more name than its value.
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == OP_PASSED_OVER + 1, "a name for every count of operations");

std::string BaseName(uint8_t index) { return index < BASE_FOLDER_COUNT ? kBaseFolderNames[index] : "none"; }

// An out-of-range root is printed with its number rather than refused, so that a damaged package
// can still be listed.
std::string RootName(uint8_t index)
{
    return index < REGISTRY_ROOT_COUNT ? kRegistryRootNames[index] : "invalid root " + std::to_string(index);
}

// An unknown kind is shown with its number instead of stopping the listing.
std::string FolderKindName(uint8_t kind)
{
    switch (kind) {
    case FOLDER_ASK: return "ask";
    case FOLDER_REGISTRY: return "registry";
    case FOLDER_INI: return "ini";
    case FOLDER_FIXED: return "fixed";
    default: return "invalid kind " + std::to_string(kind);
    }
}

// Every kind other than window and process, including the code for no check, reads "none".
std::string RunCheckKindName(uint8_t kind)
{
    switch (kind) {
    case RUNCHECK_WINDOW: return "window";
    case RUNCHECK_PROCESS: return "process";
    default: return "none";
    }
}

std::string Json(const std::string& utf8)
{
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// Every string the package carries is CP932; this is the one conversion to UTF-8 used by both the
// text and JSON outputs.
std::string Text(const std::string& cp932) { return Cp932ToUtf8(cp932); }

std::string Quoted(const std::string& cp932) { return "\"" + Text(cp932) + "\""; }

// Record bytes per byte of the file they make; none for an empty file.
std::string Ratio(uint64_t recordSize, uint64_t newSize, const char* none)
{
    // Example: a 250-byte record that makes 1000 bytes gives "0.2500". For an empty file the
    // caller's placeholder is returned: "-" in text, and "null" in JSON, where it is written
    // unquoted and so reads as a JSON null.
    if (newSize == 0) return none;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", double(recordSize) / double(newSize));
    return buffer;
}

// An added file's data as the updater reads it: its bytes, or a record decoded against nothing (a
// record against a base without the base, as an update's record is read).
DecodedRecord ScanAddedData(const AddEntry& entry)
{
    // An ADD_STORAGE_RECORD record is decoded against this empty old file, since such records are
    // made against empty old data. A base record gets nullptr, as update records do, because the
    // base is not at hand. Raw data counts as a successful scan whose new size is its own length.
    static const Bytes kNoOldFile;
    if (entry.storage == ADD_STORAGE_RECORD) return DecodeRecord(entry.data.data(), entry.data.size(), &kNoOldFile);
    if (entry.storage == ADD_STORAGE_BASE_RECORD) return DecodeRecord(entry.data.data(), entry.data.size(), nullptr);
    DecodedRecord raw;
    raw.ok = true;
    raw.newSize = entry.data.size();
    return raw;
}

// A record entry is named by the kind its scan found; anything stored as raw bytes reads "raw".
const char* AddKindName(const AddEntry& entry, const DecodedRecord& scan)
{
    return entry.storage != ADD_STORAGE_RAW ? RecordKindName(scan.kind) : "raw";
}

// The base an added file is rebuilt from; the package was refused when its index names none.
std::string BaseText(const PackageDefinition& definition, const AddEntry& entry)
{
    // This overload takes the definition and an index and may give null; an empty string is then
    // printed instead of failing.
    const std::string* base = BaseName(definition, entry.baseIndex);
    return base != nullptr ? Text(*base) : std::string();
}

// The operands a compact record's stream has absolute, whether its tables are filtered, and whether
// it reads the old file at every bit offset.
void DescribeFilters(std::ostringstream& out, const CompactRecordInfo& info)
{
    // branches is a bit set: the branch and rip-operand flags are tested separately, and either,
    // both or neither may be present.
    if (info.branches & COMPACT_FLAG_BRANCHES) out << ", branches absolute";
    if (info.branches & COMPACT_FLAG_RIP) out << ", rip operands absolute";
    if (info.tables) out << ", tables as distances";
    if (info.shiftedOld) out << ", old file at every bit offset";
}

// What a record is made of, after its size and ratio.
void DescribeRecordContents(std::ostringstream& out, const DecodedRecord& scan)
{
    // A record whose contents were decoded shows its counts of matches, repeats and literals.
    // Without decoded contents, only the header flags below can be printed.
    if (scan.kind == RecordKind::Compact && scan.contentsDecoded) {
        out << ", matches " << scan.compact.matches << " (" << scan.compact.matchedBytes << " bytes), repeats "
            << scan.compact.repeats << " (" << scan.compact.repeatedBytes << " bytes), literals "
            << scan.compact.literalBytes << " bytes";
        if (scan.compact.references)
            out << ", references predicted " << scan.compact.predictedReferences << " (regions "
                << scan.compact.regions << ")";
        DescribeFilters(out, scan.compact);
    } else if (scan.kind == RecordKind::Compact) {
        // The header's flags alone (each says nothing when it is not set).
        if (scan.compact.references) out << ", references predicted";
        DescribeFilters(out, scan.compact);
    } else if (scan.kind == RecordKind::Classic) {
        out << ", block size " << scan.blockSize << ", ops";
        // Starts at 1 to leave out the "end" operation, and lists only the operations that occur.
        for (size_t op = 1; op < scan.opCounts.size(); ++op)
            if (scan.opCounts[op]) out << " " << kOpNames[op] << "=" << scan.opCounts[op];
    }
    // The error is appended after whatever was described, so the counts a partial scan gathered
    // still appear.
    if (!scan.ok) out << " (BAD RECORD: " << scan.error << ")";
}

void JsonRecordContents(std::ostringstream& out, const DecodedRecord& scan)
{
    // block_size and ops are written for every record kind, so a JSON reader always finds them; a
    // compact record then adds its own keys after them.
    out << ", \"block_size\": " << scan.blockSize << ", \"ops\": {";
    for (size_t op = 0; op < scan.opCounts.size(); ++op)
        out << (op ? ", " : "") << Json(kOpNames[op]) << ": " << scan.opCounts[op];
    out << "}";
    if (scan.kind != RecordKind::Compact) return;
    if (scan.contentsDecoded)
        out << ", \"matches\": " << scan.compact.matches << ", \"matched_bytes\": " << scan.compact.matchedBytes
            << ", \"repeats\": " << scan.compact.repeats << ", \"repeated_bytes\": " << scan.compact.repeatedBytes
            << ", \"literal_bytes\": " << scan.compact.literalBytes << ", \"predicted_references\": "
            << scan.compact.predictedReferences << ", \"regions\": " << scan.compact.regions;
    // What the header says, whether or not the record was decoded.
    out << ", \"references\": " << (scan.compact.references ? "true" : "false")
        << ", \"branches\": " << ((scan.compact.branches & COMPACT_FLAG_BRANCHES) ? "true" : "false")
        << ", \"rip_operands\": " << ((scan.compact.branches & COMPACT_FLAG_RIP) ? "true" : "false")
        << ", \"tables\": " << (scan.compact.tables ? "true" : "false")
        << ", \"shifted_old\": " << (scan.compact.shiftedOld ? "true" : "false");
}


// The delete or the kept table: names and fingerprints.
void DescribeFingerprintList(std::ostringstream& out, const char* title, const std::vector<DeleteEntry>& entries)
{
    // The title line gives the count, and each entry takes two lines: its name, then its
    // fingerprint in hex.
    out << title << ": " << entries.size() << "\n";
    for (const DeleteEntry& e : entries)
        out << "  " << Text(e.name) << "\n    fingerprint " << HexDigest(e.fingerprint) << "\n";
}

// Stored data that entries of more than one version name: the entries by version and name.
struct SharedData {
    StoredData data;
    std::vector<std::pair<size_t, std::string>> users;
};

std::vector<SharedData> FindSharedData(const ParsedPackage& package)
{
    const std::vector<VersionTables>& versions = package.definition.versions;
    // Keyed by offset and size, so entries naming the same stored bytes fall on one key; this is
    // how bytes stored once for several versions are found. Zero-size pieces take no bytes and are
    // left out.
    std::map<std::pair<uint32_t, uint32_t>, SharedData> pieces;
    auto note = [&](const StoredData& data, size_t version, const std::string& name) {
        if (data.size == 0) return;
        SharedData& piece = pieces[{data.offset, data.size}];
        piece.data = data;
        piece.users.emplace_back(version, name);
    };
    for (size_t v = 0; v < versions.size(); ++v) {
        for (size_t i = 0; i < versions[v].updates.size(); ++i)
            note(package.versionData[v].updateData[i], v, versions[v].updates[i].name);
        for (size_t i = 0; i < versions[v].adds.size(); ++i)
            note(package.versionData[v].addData[i], v, versions[v].adds[i].name);
    }
    std::vector<SharedData> shared;
    // A piece is shared only when users from at least two different versions name it. Two entries
    // of the same version naming one piece do not make it shared.
    for (auto& [where, piece] : pieces) {
        std::set<size_t> named;
        for (const auto& user : piece.users) named.insert(user.first);
        if (named.size() > 1) shared.push_back(std::move(piece));
    }
    return shared;
}

struct DataTotals {
    uint64_t bytes = 0, sharedBytes = 0;
};

// The data one version's entries name, and how much of it other versions name too.
DataTotals Totals(const std::vector<SharedData>& shared, const ParsedPackage::VersionData& data)
{
    // counted keeps one piece from being added twice within a version. For example, an update and
    // an add that both name 40 bytes at offset 100 add 40, not 80.
    std::set<std::pair<uint32_t, uint32_t>> sharedPieces, counted;
    for (const SharedData& piece : shared) sharedPieces.insert({piece.data.offset, piece.data.size});
    DataTotals totals;
    for (const std::vector<StoredData>* table : {&data.updateData, &data.addData})
        for (const StoredData& each : *table) {
            if (!counted.insert({each.offset, each.size}).second) continue;
            totals.bytes += each.size;
            if (sharedPieces.count({each.offset, each.size})) totals.sharedBytes += each.size;
        }
    return totals;
}

// Declared ahead because DescribeText uses it before its definition below.
void DescribeTables(std::ostringstream& out, const PackageDefinition& definition,
                    const std::vector<StoredData>& updateData, const std::vector<StoredData>& addData);

void DescribeText(std::ostringstream& out, const ParsedPackage& package)
{
    const PackageDefinition& definition = package.definition;
    // A self-extracting package starts after a stub of exactly PACKAGE_OFFSET bytes; a package
    // file has no stub.
    out << "package: "
        << (package.selfExtracting ? "self-extracting (after a stub of " + std::to_string(PACKAGE_OFFSET) + " bytes)"
                                   : std::string("package file"))
        << ", " << package.packageSize << " bytes, header and tables " << package.headerSize << " bytes\n";
    out << CertificateLine(package) << "\n";
    if (package.selfExtracting) out << StubLines(package);
    // On a mismatch both digests appear, the stored one first and then the computed one in
    // parentheses.
    out << "digest: " << HexDigest(package.storedDigest) << (package.digestOk ? " (ok)" : " (MISMATCH: computed ")
        << (package.digestOk ? "" : HexDigest(package.computedDigest) + ")") << "\n";
    out << "format version: " << definition.formatVersion << "\n";
    out << "title: " << Quoted(definition.title) << "\n";
    out << "old version: " << Quoted(definition.oldVersion) << "\n";
    out << "new version: " << Quoted(definition.newVersion) << "\n";
    out << "copyright: " << Quoted(definition.copyright) << "\n";
    // Only a flag of exactly 1 counts as a password; every other value prints "no".
    out << "password: " << (definition.passwordFlag == 1 ? "yes, MD5 " + HexDigest(definition.passwordDigest) : std::string("no")) << "\n";
    const FolderSource& folder = definition.folder;
    out << "folder source: " << FolderKindName(folder.kind);
    if (folder.kind == FOLDER_REGISTRY)
        out << ", root " << RootName(folder.index) << ", key " << Quoted(folder.path) << ", value " << Quoted(folder.section);
    else if (folder.kind == FOLDER_INI)
        out << ", base " << BaseName(folder.index) << ", file " << Quoted(folder.path) << ", section "
            << Quoted(folder.section) << ", key " << Quoted(folder.key);
    else if (folder.kind == FOLDER_FIXED)
        out << ", base " << BaseName(folder.index) << ", path " << Quoted(folder.path);
    out << "\n";
    // The running check, launch program and documents exist only from PACKAGE_LAUNCH_VERSION on.
    // Older packages print none of these lines.
    if (definition.formatVersion >= PACKAGE_LAUNCH_VERSION) {
        const RunCheck& check = definition.runCheck;
        out << "running check: " << RunCheckKindName(check.kind);
        if (check.kind == RUNCHECK_WINDOW)
            out << ", title " << Quoted(check.windowTitle) << ", class " << Quoted(check.windowClass);
        else if (check.kind == RUNCHECK_PROCESS)
            out << ", executable " << Quoted(check.windowTitle);
        if (check.kind == RUNCHECK_WINDOW || check.kind == RUNCHECK_PROCESS)
            out << ", " << (check.wait ? "waits up to 30 s" : "no wait");
        out << "\n";
        out << "launch program: " << (definition.launchProgram.empty() ? "none" : Quoted(definition.launchProgram)) << "\n";
        out << "document before: " << definition.documentBefore.size() << " bytes\n";
        out << "document after: " << definition.documentAfter.size() << " bytes\n";
    }
    out << "verification: " << (definition.verificationMode == VERIFY_MD5 ? "md5" : "date-size") << "\n";
    // A package that is not multi-version has a single set of tables at top level and ends the
    // listing here.
    if (definition.formatVersion != PACKAGE_MULTI_VERSION) {
        DescribeTables(out, definition, package.updateData, package.addData);
        return;
    }
    const std::vector<SharedData> shared = FindSharedData(package);
    out << "old versions: " << definition.versions.size() << ", tried in this order\n";
    for (size_t v = 0; v < definition.versions.size(); ++v) {
        const ParsedPackage::VersionData& data = package.versionData[v];
        const DataTotals totals = Totals(shared, data);
        out << "version " << Quoted(definition.versions[v].version) << ": tables at " << data.tablesOffset << ", data "
            << totals.bytes << " bytes, " << totals.sharedBytes << " of them shared with other versions\n";
        // DescribeTables is reused by giving it version v's tables in the shape of a single
        // package, together with that version's offsets.
        DescribeTables(out, VersionAsPackage(definition, v), data.updateData, data.addData);
    }
    out << "new version: section at " << package.newVersionOffset << "\n";
    // newVersionFiles is listed in the same name-and-fingerprint form as the delete table.
    DescribeFingerprintList(out, "files that show it is there", definition.newVersionFiles);
    uint64_t sharedBytes = 0;
    // Each shared piece is counted once here, even though several versions name it.
    for (const SharedData& piece : shared) sharedBytes += piece.data.size;
    out << "shared data: " << shared.size() << " pieces, " << sharedBytes << " bytes stored once\n";
    for (const SharedData& piece : shared) {
        out << "  " << piece.data.size << " bytes at " << piece.data.offset << ":";
        for (const auto& [version, name] : piece.users)
            out << " " << Text(definition.versions[version].version) << " " << Text(name) << ";";
        out << "\n";
    }
}

void DescribeTables(std::ostringstream& out, const PackageDefinition& definition,
                    const std::vector<StoredData>& updateData, const std::vector<StoredData>& addData)
{
    out << "updates: " << definition.updates.size() << "\n";
    for (size_t i = 0; i < definition.updates.size(); ++i) {
        const UpdateEntry& e = definition.updates[i];
        // Decoded with no old file, so newSize and the counts come from the record alone.
        // updateData[i] must line up with updates[i].
        DecodedRecord scan = DecodeRecord(e.record.data(), e.record.size(), nullptr);
        out << "  " << Text(e.name) << "\n    " << RecordKindName(scan.kind) << " record " << e.record.size()
            << " bytes at " << updateData[i].offset << ", makes " << scan.newSize << " bytes, ratio "
            << Ratio(e.record.size(), scan.newSize, "-");
        DescribeRecordContents(out, scan);
        out << "\n    fingerprint " << HexDigest(e.fingerprint) << ", time " << FormatFileTime(e.lastWriteTime) << "\n";
    }
    out << "adds: " << definition.adds.size() << "\n";
    for (size_t i = 0; i < definition.adds.size(); ++i) {
        const AddEntry& e = definition.adds[i];
        DecodedRecord scan = ScanAddedData(e);
        // The size and ratio come from addData, the stored piece, whether the entry is raw or a
        // record.
        out << "  " << Text(e.name) << "\n    " << AddKindName(e, scan)
            << (e.storage != ADD_STORAGE_RAW ? " record " : " ") << addData[i].size
            << " bytes at " << addData[i].offset << ", makes " << scan.newSize << " bytes, ratio "
            << Ratio(addData[i].size, scan.newSize, "-");
        if (e.storage != ADD_STORAGE_RAW) DescribeRecordContents(out, scan);
        if (e.storage == ADD_STORAGE_BASE_RECORD) out << "\n    base " << BaseText(definition, e);
        out << "\n    time " << FormatFileTime(e.lastWriteTime) << "\n";
    }
    DescribeFingerprintList(out, "deletes", definition.deletes);
    // The kept table exists only from PACKAGE_ADD_BASE_VERSION on. The JSON form below writes
    // "kept" for every version.
    if (definition.formatVersion >= PACKAGE_ADD_BASE_VERSION)
        DescribeFingerprintList(out, "kept (verified as bases)", definition.kept);
}

// The delete or the kept table: names and fingerprints.
void JsonFingerprintList(std::ostringstream& out, const char* key, const std::vector<DeleteEntry>& entries)
{
    // An empty list prints as "[]" on one line, and entries are joined by ",\n". No comma follows
    // the list; the caller writes it.
    out << "  " << Json(key) << ": [";
    for (size_t i = 0; i < entries.size(); ++i)
        out << (i ? ",\n" : "\n") << "    {\"name\": " << Json(Text(entries[i].name)) << ", \"fingerprint\": "
            << Json(HexDigest(entries[i].fingerprint)) << "}";
    out << (entries.empty() ? "]" : "\n  ]");
}

void JsonTables(std::ostringstream& out, const PackageDefinition& definition,
                const std::vector<StoredData>& updateData, const std::vector<StoredData>& addData);

void DescribeJson(std::ostringstream& out, const ParsedPackage& package)
{
    const PackageDefinition& definition = package.definition;
    out << "{\n";
    out << "  \"self_extracting\": " << (package.selfExtracting ? "true" : "false") << ",\n";
    out << "  \"package_size\": " << package.packageSize << ",\n";
    out << "  \"header_size\": " << package.headerSize << ",\n";
    out << "  \"certificate_table_size\": " << package.certificateSize << ",\n";
    // The execution level and image checksum are known only when the stub is a Windows image;
    // otherwise these keys are absent.
    if (package.stubIsImage) {
        const char* level = ExecutionLevelNameOf(package.executionLevel);
        // The level name is null when it is not one zevpack writes, while the manifest's own text
        // is always given.
        out << "  \"execution_level\": " << (level ? Json(level) : "null") << ",\n";
        out << "  \"manifest_execution_level\": " << Json(package.executionLevel) << ",\n";
        out << "  \"image_checksum_ok\": " << (package.imageChecksum == package.computedImageChecksum ? "true" : "false")
            << ",\n";
    }
    out << "  \"digest\": " << Json(HexDigest(package.storedDigest)) << ",\n";
    out << "  \"digest_ok\": " << (package.digestOk ? "true" : "false") << ",\n";
    out << "  \"format_version\": " << definition.formatVersion << ",\n";
    out << "  \"title\": " << Json(Text(definition.title)) << ",\n";
    out << "  \"old_version\": " << Json(Text(definition.oldVersion)) << ",\n";
    out << "  \"new_version\": " << Json(Text(definition.newVersion)) << ",\n";
    out << "  \"copyright\": " << Json(Text(definition.copyright)) << ",\n";
    // JSON null when the package has no password, otherwise the MD5 of the password in hex.
    out << "  \"password\": " << (definition.passwordFlag == 1 ? Json(HexDigest(definition.passwordDigest)) : "null") << ",\n";
    const FolderSource& folder = definition.folder;
    out << "  \"folder\": {\"source\": " << Json(FolderKindName(folder.kind));
    if (folder.kind == FOLDER_REGISTRY)
        out << ", \"root\": " << Json(RootName(folder.index)) << ", \"key\": " << Json(Text(folder.path))
            << ", \"value\": " << Json(Text(folder.section));
    else if (folder.kind == FOLDER_INI)
        out << ", \"base\": " << Json(BaseName(folder.index)) << ", \"file\": " << Json(Text(folder.path))
            << ", \"section\": " << Json(Text(folder.section)) << ", \"key\": " << Json(Text(folder.key));
    else if (folder.kind == FOLDER_FIXED)
        out << ", \"base\": " << Json(BaseName(folder.index)) << ", \"path\": " << Json(Text(folder.path));
    out << "},\n";
    if (definition.formatVersion >= PACKAGE_LAUNCH_VERSION) {
        const RunCheck& check = definition.runCheck;
        out << "  \"running_check\": {\"kind\": " << Json(RunCheckKindName(check.kind));
        if (check.kind == RUNCHECK_WINDOW)
            out << ", \"title\": " << Json(Text(check.windowTitle)) << ", \"class\": " << Json(Text(check.windowClass));
        else if (check.kind == RUNCHECK_PROCESS)
            out << ", \"executable\": " << Json(Text(check.windowTitle));
        if (check.kind == RUNCHECK_WINDOW || check.kind == RUNCHECK_PROCESS)
            out << ", \"wait\": " << (check.wait ? "true" : "false");
        out << "},\n";
        // These keys exist only in the launch-capable formats, like the running check above them.
        out << "  \"launch_program\": " << Json(Text(definition.launchProgram)) << ",\n";
        out << "  \"document_before\": " << Json(Text(definition.documentBefore)) << ",\n";
        out << "  \"document_after\": " << Json(Text(definition.documentAfter)) << ",\n";
    }
    out << "  \"verification\": " << Json(definition.verificationMode == VERIFY_MD5 ? "md5" : "date-size") << ",\n";
    if (definition.formatVersion != PACKAGE_MULTI_VERSION) {
        JsonTables(out, definition, package.updateData, package.addData);
        out << "\n}\n";
        return;
    }
    const std::vector<SharedData> shared = FindSharedData(package);
    out << "  \"versions\": [";
    for (size_t v = 0; v < definition.versions.size(); ++v) {
        const ParsedPackage::VersionData& data = package.versionData[v];
        const DataTotals totals = Totals(shared, data);
        // Each version object holds its offset and data totals, followed by the keys JsonTables
        // writes at the same level.
        out << (v ? ",\n" : "\n") << "  {\"version\": " << Json(Text(definition.versions[v].version))
            << ", \"tables_offset\": " << data.tablesOffset << ", \"data_size\": " << totals.bytes
            << ", \"shared_data_size\": " << totals.sharedBytes << ",\n";
        JsonTables(out, VersionAsPackage(definition, v), data.updateData, data.addData);
        out << "}";
    }
    out << "],\n  \"new_version_offset\": " << package.newVersionOffset << ",\n";
    JsonFingerprintList(out, "new_version_files", definition.newVersionFiles);
    out << ",\n  \"shared_data\": [";
    for (size_t i = 0; i < shared.size(); ++i) {
        // Each shared piece lists every entry that names it, by version string and entry name.
        out << (i ? ",\n" : "\n") << "    {\"offset\": " << shared[i].data.offset << ", \"size\": " << shared[i].data.size
            << ", \"entries\": [";
        for (size_t u = 0; u < shared[i].users.size(); ++u)
            out << (u ? ", " : "") << "{\"version\": " << Json(Text(definition.versions[shared[i].users[u].first].version))
                << ", \"name\": " << Json(Text(shared[i].users[u].second)) << "}";
        out << "]}";
    }
    // This closes both the shared_data array and the top-level object.
    out << (shared.empty() ? "]" : "\n  ]") << "\n}\n";
}

void JsonTables(std::ostringstream& out, const PackageDefinition& definition,
                const std::vector<StoredData>& updateData, const std::vector<StoredData>& addData)
{
    out << "  \"updates\": [";
    for (size_t i = 0; i < definition.updates.size(); ++i) {
        const UpdateEntry& e = definition.updates[i];
        DecodedRecord scan = DecodeRecord(e.record.data(), e.record.size(), nullptr);
        out << (i ? ",\n" : "\n") << "    {\"name\": " << Json(Text(e.name)) << ", \"kind\": "
            << Json(RecordKindName(scan.kind)) << ", \"record_offset\": " << updateData[i].offset
            << ", \"record_size\": " << e.record.size() << ", \"new_size\": " << scan.newSize << ", \"ratio\": "
            << Ratio(e.record.size(), scan.newSize, "null") << ", \"record_ok\": " << (scan.ok ? "true" : "false");
        JsonRecordContents(out, scan);
        out << ", \"fingerprint\": " << Json(HexDigest(e.fingerprint)) << ", \"last_write_time\": " << e.lastWriteTime
            << "}";
    }
    // The trailing comma is written here because deletes follows; an empty array stays on one
    // line.
    out << (definition.updates.empty() ? "],\n" : "\n  ],\n");
    out << "  \"adds\": [";
    for (size_t i = 0; i < definition.adds.size(); ++i) {
        const AddEntry& e = definition.adds[i];
        DecodedRecord scan = ScanAddedData(e);
        out << (i ? ",\n" : "\n") << "    {\"name\": " << Json(Text(e.name)) << ", \"kind\": "
            << Json(AddKindName(e, scan)) << ", \"data_offset\": " << addData[i].offset
            << ", \"data_size\": " << addData[i].size << ", \"new_size\": " << scan.newSize
            << ", \"ratio\": " << Ratio(addData[i].size, scan.newSize, "null");
        if (e.storage != ADD_STORAGE_RAW) {
            out << ", \"record_ok\": " << (scan.ok ? "true" : "false");
            JsonRecordContents(out, scan);
        }
        if (e.storage == ADD_STORAGE_BASE_RECORD) out << ", \"base\": " << Json(BaseText(definition, e));
        out << ", \"last_write_time\": " << e.lastWriteTime << "}";
    }
    out << (definition.adds.empty() ? "],\n" : "\n  ],\n");
    JsonFingerprintList(out, "deletes", definition.deletes);
    out << ",\n";
    // Written even for formats older than PACKAGE_ADD_BASE_VERSION, where the table is simply
    // empty, unlike the text form.
    JsonFingerprintList(out, "kept", definition.kept);
}

}  // namespace

std::string StubLines(const ParsedPackage& package)
{
    // A stub that is not a Windows image has no manifest or checksum to report.
    if (!package.stubIsImage) return "execution level: unknown (the stub is not a Windows program)\n";
    const char* level = ExecutionLevelNameOf(package.executionLevel);
    std::string lines = "execution level: ";
    if (package.executionLevel.empty())
        lines += "none (the stub's manifest names no level)";
    else
        lines += std::string(level ? level : "not one zevpack writes") + " (" + package.executionLevel + ")";
    char checksum[64];
    // Always eight upper-case hex digits; the computed value is added only when it differs from
    // the stored one.
    std::snprintf(checksum, sizeof checksum, "\nimage checksum: 0x%08X", unsigned(package.imageChecksum));
    lines += checksum;
    if (package.imageChecksum == package.computedImageChecksum) {
        lines += " (ok)\n";
    } else {
        std::snprintf(checksum, sizeof checksum, " (MISMATCH: computed 0x%08X)\n", unsigned(package.computedImageChecksum));
        lines += checksum;
    }
    return lines;
}

std::string CertificateLine(const ParsedPackage& package)
{
    // A certificate table size of zero is read as an unsigned file.
    if (package.certificateSize == 0) return "certificate table: none (unsigned)";
    return "certificate table: present, " + std::to_string(package.certificateSize) + " bytes at offset " +
           std::to_string(package.certificateOffset) + " (signed; the package ends where it starts)";
}

std::string HexDigest(const Digest& digest)
{
    // Two lower-case characters per byte, high nibble first, so each byte of the digest becomes
    // two characters.
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// Example: 116444736000000000 units is 11644473600 seconds, or 134774 days. The 1970 shift makes
// that 0 days, and the result is "1970-01-01 00:00:00.0000000 UTC". The seven digits after the
// point are the 100-nanosecond units that remain.
std::string FormatFileTime(uint64_t fileTime)
{
    // Days from civil date (proleptic Gregorian), counted from 1601-01-01.
    const uint64_t units = fileTime % 10000000ull;
    uint64_t seconds = fileTime / 10000000ull;
    const unsigned second = unsigned(seconds % 60), minute = unsigned(seconds / 60 % 60), hour = unsigned(seconds / 3600 % 24);
    // 134774 is the number of days from 1601-01-01 to 1970-01-01. Adding 719468 then counts days
    // from a year 0 that starts on 1 March, so each year's leap day falls at its end.
    int64_t days = int64_t(seconds / 86400) - 134774;  // to 1970-01-01
    days += 719468;
    // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
    // for days before the start.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    // The year within the era, with the 4-, 100- and 400-year leap corrections taken out before
    // dividing by 365.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // The month counted from March (0) to February (11); every 5 months make 153 days.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February end the March-based year, so they belong to the next calendar year.
    const int64_t year = int64_t(yearOfEra) + era * 400 + (month <= 2);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02u:%02u:%02u.%07llu UTC", (long long)year, month, day,
                  hour, minute, second, (unsigned long long)units);
    return buffer;
}

std::string DescribePackage(const ParsedPackage& package, bool json)
{
    std::ostringstream out;
    // Both forms write into the same stream, and the finished text is returned whole.
    if (json) DescribeJson(out, package);
    else DescribeText(out, package);
    return out.str();
}

}  // namespace zev
