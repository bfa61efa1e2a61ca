/*
 * Builds an update package as a byte stream: header blocks, then one tables section (or, for
 * PACKAGE_MULTI_VERSION, a versions block, one section per old version and one for the new
 * version), then the stored records and added-file bytes, zero padding and an MD5 trailer.
 * WritePackageTo encodes the header into memory and works out the tables' length. Knowing that
 * length fixes where the data begins, so DataPlacement can hand each entry its offset while the
 * tables are encoded. Only then are header, data pieces and padding streamed through one lambda
 * that feeds both the digest and the caller's sink. The DiffOp builders and WriteDiffRecord
 * produce the difference records that entries carry.
 */
#include "authoring/lib/package_writer.h"

#include <cstring>
#include <map>
#include <utility>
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
    // Every failure code becomes std::bad_alloc, so callers never see a ResultCode from the
    // writer.
    if (result != RESULT_OK) throw std::bad_alloc();
}

// The length goes into one byte and `field` names the string in the error. For example, a title
// longer than PACKAGE_STRING_MAX throws "title is longer than ... bytes" before anything is
// encoded.
PackageString ToPackageString(const std::string& text, const char* field)
{
    if (text.size() > PACKAGE_STRING_MAX)
        throw std::length_error(std::string(field) + " is longer than " + std::to_string(PACKAGE_STRING_MAX) +
                                " bytes");
    PackageString string;
    string.length = uint8_t(text.size());
    std::memcpy(string.text, text.data(), text.size());
    // The bytes are followed by a NUL, which ToFileEntry copies along with them.
    string.text[text.size()] = '\0';
    return string;
}

// Only the strings the kind has are written, and so only they are checked.
FolderSourceBlock ToFolderSource(const FolderSource& folder)
{
    FolderSourceBlock block{};
    block.kind = folder.kind;
    block.index = folder.index;
    // Kinds other than these three keep only kind and index; their strings stay zeroed by the `{}`
    // initialisation.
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
        // A process check reuses the name field for the executable name and leaves className
        // empty.
        block.name = ToPackageString(check.windowTitle, "executable name");
    }
    return block;
}

// The block borrows the definition's document buffers without copying them, so it is only valid
// while `definition` lives. WritePackageTo encodes it at once.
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
    // The message names the entry, converted from code page 932, or says "its end" when called
    // without a name, as for the final size check.
    if (!IsReachableOffset(offset))
        throw std::length_error("package is too large: " +
                                (name.empty() ? std::string("its end") : "the data of " + Cp932ToUtf8(name)) +
                                " would lie past 2^31 bytes into the update");
    return uint32_t(offset);
}

// It copies length + 1 bytes so that the terminating NUL comes too.
FileEntry ToFileEntry(const std::string& name, const char* field)
{
    FileEntry entry{};
    PackageString string = ToPackageString(name, field);
    std::memcpy(entry.name, string.text, size_t(string.length) + 1);
    return entry;
}

// Splits the 64-bit time into low and high 32-bit words. For example, 0x0000000100000002 becomes
// {2, 1}.
PackageFileTime ToFileTime(uint64_t time) { return {uint32_t(time), uint32_t(time >> 32)}; }

}  // namespace

// Each builder sets only the fields its opcode uses; the rest keep the DiffOp defaults of zero and
// empty.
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

// The length is taken from the bytes themselves, so the two cannot disagree.
DiffOp LiteralRange(Bytes bytes)
{
    DiffOp op;
    op.opcode = OP_LITERAL_RANGE;
    op.length = uint32_t(bytes.size());
    op.literal = std::move(bytes);
    return op;
}

// A default DiffOp has opcode OP_END and nothing else set.
DiffOp EndOp() { return DiffOp(); }

// Each op becomes a ClassicOperation whose third field is `count` for the two *_BLOCKS opcodes and
// `length` otherwise. Nothing is validated, and EndOp is not added.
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
        // The sink writes into `out`, so appending the literal bytes directly places them right
        // behind their operation.
        out.insert(out.end(), op.literal.begin(), op.literal.end());
    }
    return out;
}

// Moves the four tables out of `tables`; its other fields are left untouched and its tables are
// left moved-from.
VersionTables TakeVersionTables(std::string version, PackageDefinition&& tables)
{
    return {std::move(version), std::move(tables.updates), std::move(tables.adds), std::move(tables.deletes),
            std::move(tables.kept)};
}

namespace {

// The tables of one section: a single-version package's, or one of a multi-version package's.
struct TableSet {
    // These are references, not copies: the vectors must outlive the set. That is why the
    // new-version section borrows static empty vectors.
    const std::vector<UpdateEntry>& updates;
    const std::vector<AddEntry>& adds;
    const std::vector<DeleteEntry>& deletes;
    const std::vector<KeptEntry>& kept;
};

// Where each record and added file goes behind the tables. When shared, the same bytes (or the same
// source file of the same size) are placed once and every entry naming them gets that offset.
class DataPlacement {
public:
    DataPlacement(uint64_t start, bool shared) : end_(start), shared_(shared) {}

    // In shared mode the map compares contents through BytesLess, so two distinct vectors with
    // equal bytes get one offset. For example, with end_ at 500, two identical 100-byte records
    // both get 500 and end_ becomes 600. The map keys on pointers, so the vectors must outlive
    // this object.
    uint64_t Place(const Bytes& data)
    {
        if (shared_) {
            auto found = byBytes_.find(&data);
            if (found != byBytes_.end()) return found->second;
            byBytes_.emplace(&data, end_);
        }
        pieces_.push_back({&data, nullptr});
        return Advance(data.size());
    }

    // Files streamed from disk are shared by (path, size); an entry without a source path falls
    // back to its in-memory data.
    uint64_t Place(const AddEntry& add)
    {
        if (add.sourcePath.empty()) return Place(add.data);
        const auto key = std::make_pair(add.sourcePath, add.sourceSize);
        if (shared_) {
            auto found = bySource_.find(key);
            if (found != bySource_.end()) return found->second;
            bySource_.emplace(key, end_);
        }
        pieces_.push_back({nullptr, &add});
        return Advance(add.sourceSize);
    }

    uint64_t End() const { return end_; }

    // Pieces are emitted in the order they were placed, which matches their offsets because every
    // push is followed by an Advance by the same size.
    template <typename Emit>
    void EmitAll(const Emit& emit) const
    {
        for (const Piece& piece : pieces_) {
            if (piece.bytes != nullptr)
                emit(piece.bytes->data(), piece.bytes->size());
            else
                EmitSourceFile(*piece.source, emit);
        }
    }

private:
    struct Piece {
        const Bytes* bytes;
        const AddEntry* source;  // an added file read from its source path
    };
    struct BytesLess {
        bool operator()(const Bytes* a, const Bytes* b) const
        {
            // Ordering is by size first, then by content; two empty vectors count as equal without
            // calling memcmp.
            if (a->size() != b->size()) return a->size() < b->size();
            return !a->empty() && std::memcmp(a->data(), b->data(), a->size()) < 0;
        }
    };

    uint64_t Advance(uint64_t size)
    {
        const uint64_t offset = end_;
        end_ += size;
        return offset;
    }

    template <typename Emit>
    static void EmitSourceFile(const AddEntry& e, const Emit& emit)
    {
        // Reads in 64 KiB chunks and stops as soon as more than sourceSize bytes have been read.
        // For example, with sourceSize 100 and a file now 150 bytes long, the first chunk makes
        // copied 150 and is not emitted. This is the one refusal that can come after bytes have
        // already reached the sink.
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

    uint64_t end_;
    bool shared_;
    std::vector<Piece> pieces_;
    std::map<const Bytes*, uint64_t, BytesLess> byBytes_;
    std::map<std::pair<std::string, uint64_t>, uint64_t> bySource_;
};

// The tables header counts as one byte plus four per table, then each entry's encoded size is
// added. Data offsets are derived from this before encoding, so it has to agree byte for byte with
// what EncodeTableSet writes.
uint64_t TableSetSize(const TableSet& set, uint16_t version)
{
    uint64_t size = 1 + 4 * uint64_t(TableCount(version));
    for (const UpdateEntry& e : set.updates) size += FileEntrySize(TABLE_UPDATE, version, uint32_t(e.name.size()));
    for (const AddEntry& e : set.adds) size += FileEntrySize(TABLE_ADD, version, uint32_t(e.name.size()), e.storage);
    for (const DeleteEntry& e : set.deletes) size += FileEntrySize(TABLE_DELETE, version, uint32_t(e.name.size()));
    for (const KeptEntry& e : set.kept) size += FileEntrySize(TABLE_KEPT, version, uint32_t(e.name.size()));
    return size;
}

// Delete and kept entries carry only a name and a fingerprint; their time, offset and size stay
// zero.
void EncodeFingerprinted(ByteSink* sink, int table, uint16_t version, const DeleteEntry& e, const char* field)
{
    FileEntry entry = ToFileEntry(e.name, field);
    std::memcpy(entry.fingerprint, e.fingerprint.data(), sizeof(entry.fingerprint));
    Check(EncodeFileEntry(sink, table, version, &entry));
}

// The tables header and the entries of one section; their data is placed as they are written.
void EncodeTableSet(ByteSink* sink, uint16_t version, uint8_t verificationMode, const TableSet& set,
                    DataPlacement& data)
{
    if (!set.kept.empty() && version < PACKAGE_ADD_BASE_VERSION)
        throw std::invalid_argument("kept entries need format version " + std::to_string(PACKAGE_ADD_BASE_VERSION));
    TablesHeader tables{};
    tables.verificationMode = verificationMode;
    tables.counts[TABLE_UPDATE] = uint32_t(set.updates.size());
    tables.counts[TABLE_ADD] = uint32_t(set.adds.size());
    tables.counts[TABLE_DELETE] = uint32_t(set.deletes.size());
    tables.counts[TABLE_KEPT] = uint32_t(set.kept.size());
    Check(EncodeTablesHeader(sink, version, &tables));

    for (const UpdateEntry& e : set.updates) {
        FileEntry entry = ToFileEntry(e.name, "update entry name");
        std::memcpy(entry.fingerprint, e.fingerprint.data(), sizeof(entry.fingerprint));
        entry.lastWriteTime = ToFileTime(e.lastWriteTime);
        // Records are placed in entry order, so offsets rise through the table, except where a
        // shared record reuses an earlier offset.
        entry.dataOffset = CheckedOffset(data.Place(e.record), e.name);
        entry.dataSize = uint32_t(e.record.size());
        Check(EncodeFileEntry(sink, TABLE_UPDATE, version, &entry));
    }
    for (const AddEntry& e : set.adds) {
        // A streamed file's size is the declared sourceSize, not the ignored `data`.
        const uint64_t size = e.sourcePath.empty() ? e.data.size() : e.sourceSize;
        if (e.storage != ADD_STORAGE_RAW && version < PACKAGE_ADD_STORAGE_VERSION)
            throw std::invalid_argument(Cp932ToUtf8(e.name) + ": an added file stored as a record needs format " +
                                        "version " + std::to_string(PACKAGE_ADD_STORAGE_VERSION));
        if (e.storage == ADD_STORAGE_BASE_RECORD && version < PACKAGE_ADD_BASE_VERSION)
            throw std::invalid_argument(Cp932ToUtf8(e.name) + ": an added file rebuilt from a base needs format " +
                                        "version " + std::to_string(PACKAGE_ADD_BASE_VERSION));
        FileEntry entry = ToFileEntry(e.name, "add entry name");
        entry.lastWriteTime = ToFileTime(e.lastWriteTime);
        // The 64-bit size must fit the 32-bit field and stay reachable, so it goes through the
        // same check as offsets.
        entry.dataSize = CheckedOffset(size, e.name);
        entry.dataOffset = CheckedOffset(data.Place(e), e.name);
        entry.storage = e.storage;
        // The base index is written unchecked; it counts update, then delete, then kept entries.
        entry.baseIndex = e.baseIndex;
        Check(EncodeFileEntry(sink, TABLE_ADD, version, &entry));
    }
    for (const DeleteEntry& e : set.deletes) EncodeFingerprinted(sink, TABLE_DELETE, version, e, "delete entry name");
    for (const KeptEntry& e : set.kept) EncodeFingerprinted(sink, TABLE_KEPT, version, e, "kept entry name");
}

// The versions block and the sections behind it; the sections' offsets are known from their sizes.
void EncodeVersionSections(ByteSink* sink, const PackageDefinition& definition, uint64_t blocksEnd,
                           DataPlacement& data)
{
    const uint16_t version = definition.formatVersion;
    if (definition.versions.empty() || definition.versions.size() > PACKAGE_MAX_OLD_VERSIONS)
        throw std::invalid_argument("a package for several old versions holds 1 to " +
                                    std::to_string(PACKAGE_MAX_OLD_VERSIONS) + " of them");
    // The new version's section has only a kept table, holding newVersionFiles. The empty vectors
    // are static so that the references in TableSet stay valid.
    static const std::vector<UpdateEntry> noUpdates;
    static const std::vector<AddEntry> noAdds;
    static const std::vector<DeleteEntry> noDeletes;
    std::vector<TableSet> sets;
    VersionsBlock block{};
    block.count = uint8_t(definition.versions.size());
    for (size_t index = 0; index < definition.versions.size(); ++index) {
        const VersionTables& tables = definition.versions[index];
        if (tables.version.empty()) throw std::invalid_argument("an old version has no text");
        block.versions[index].text = ToPackageString(tables.version, "old version");
        sets.push_back({tables.updates, tables.adds, tables.deletes, tables.kept});
    }
    // The new version's section is last, so `sets` holds block.count + 1 entries.
    sets.push_back({noUpdates, noAdds, noDeletes, definition.newVersionFiles});

    // Sections are laid out back to back after the versions block. For example, with blocksEnd
    // 300, a versions block of 50 bytes and a first section of 120 bytes, the old version's tables
    // begin at 350 and the new version's at 470.
    uint64_t offset = blocksEnd + VersionsBlockSize(&block);
    for (size_t index = 0; index < sets.size(); ++index) {
        const uint32_t start = CheckedOffset(offset);
        // Indexes below the version count are old versions; the one after them is the new
        // version's section.
        if (index < block.count)
            block.versions[index].tablesOffset = start;
        else
            block.newVersionOffset = start;
        offset += TableSetSize(sets[index], version);
    }
    // The block carries the sections' offsets, so it can only be encoded after the loop above has
    // filled them in.
    Check(EncodeVersionsBlock(sink, &block));
    for (const TableSet& set : sets) EncodeTableSet(sink, version, definition.verificationMode, set, data);
}

}  // namespace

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
    // The run check and launch blocks exist only from PACKAGE_LAUNCH_VERSION on; older formats end
    // the header after the folder source.
    if (definition.formatVersion >= PACKAGE_LAUNCH_VERSION) {
        const RunCheckBlock check = ToRunCheck(definition.runCheck);
        Check(EncodeRunCheck(&header.sink, &check));
        const LaunchBlock launch = ToLaunchBlock(definition);
        Check(EncodeLaunchBlock(&header.sink, &launch));
    }

    const uint16_t version = definition.formatVersion;
    const TableSet single = {definition.updates, definition.adds, definition.deletes, definition.kept};
    const bool multi = version == PACKAGE_MULTI_VERSION;
    const bool singleGiven = !single.updates.empty() || !single.adds.empty() || !single.deletes.empty() ||
                             !single.kept.empty();
    // A multi-version package must leave the four single tables empty; any other format must leave
    // versions and newVersionFiles empty.
    if (multi ? singleGiven : !definition.versions.empty() || !definition.newVersionFiles.empty())
        throw std::invalid_argument(multi ? "a package for several old versions has its tables in its versions"
                                          : "only format version " + std::to_string(PACKAGE_MULTI_VERSION) +
                                                " holds several old versions");
    // The stored data follows the tables; its offsets are known once the tables' length is.
    uint64_t tablesSize = 0;
    // The sections are encoded once into scratch with a throwaway placement, and that length is
    // taken as the final one. This relies on entry sizes not depending on the offset values
    // written into them.
    if (multi) {
        Bytes scratch;
        VectorSink measure;
        VectorSinkInit(&measure, &scratch);
        DataPlacement ignored(0, false);
        EncodeVersionSections(&measure.sink, definition, out.size(), ignored);
        tablesSize = scratch.size();
    } else {
        tablesSize = TableSetSize(single, version);
    }
    // Data begins right after header and tables; identical data is stored only once in
    // multi-version packages.
    DataPlacement data(out.size() + tablesSize, multi);
    if (multi)
        EncodeVersionSections(&header.sink, definition, out.size(), data);
    else
        EncodeTableSet(&header.sink, version, definition.verificationMode, single, data);
    const uint64_t dataEnd = data.End();
    // Pads so that data, padding and digest together fill whole alignment units. When dataEnd plus
    // the digest size is already a multiple, the outer modulo turns PACKAGE_ALIGNMENT into 0.
    const uint64_t padding = (PACKAGE_ALIGNMENT - (dataEnd + PACKAGE_DIGEST_SIZE) % PACKAGE_ALIGNMENT) % PACKAGE_ALIGNMENT;
    // The total size is checked here, before any byte reaches the sink.
    CheckedOffset(dataEnd + padding + PACKAGE_DIGEST_SIZE);

    Md5Context md5;
    Md5Init(&md5);
    // Everything passes through both the digest and the sink, so the trailer covers every byte
    // before it.
    auto emit = [&](const uint8_t* bytes, size_t size) {
        Md5Update(&md5, bytes, size);
        sink(bytes, size);
    };
    emit(out.data(), out.size());
    data.EmitAll(emit);
    // Padding is always below PACKAGE_ALIGNMENT, so this array is long enough.
    const uint8_t zeros[PACKAGE_ALIGNMENT] = {};
    emit(zeros, size_t(padding));
    Digest digest;
    Md5Final(&md5, digest.data());
    // The digest goes only to the sink, never into its own hash.
    sink(digest.data(), digest.size());
    // The returned size equals the number of bytes handed to the sink.
    return dataEnd + padding + PACKAGE_DIGEST_SIZE;
}

Bytes WritePackage(const PackageDefinition& definition)
{
    Bytes out;
    WritePackageTo(definition, [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
    return out;
}

// The package is appended after an unchanged copy of the stub image.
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

// The time is split into two words before the fingerprint is built from it and the size.
Digest DateSizeFingerprint(uint64_t lastWriteTime, uint32_t size)
{
    Digest digest;
    MakeDateSizeFingerprint(ToFileTime(lastWriteTime), size, digest.data());
    return digest;
}

// Packages shorter than the trailer are left untouched. Otherwise the digest over everything but
// the last PACKAGE_DIGEST_SIZE bytes overwrites those bytes in place.
void ResealPackage(Bytes& package)
{
    if (package.size() < PACKAGE_DIGEST_SIZE) return;
    size_t body = package.size() - PACKAGE_DIGEST_SIZE;
    Digest digest = Md5Of(package.data(), body);
    std::memcpy(package.data() + body, digest.data(), digest.size());
}

}  // namespace zev
