// The writer's layout of a package for several old versions, read back with the package blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "authoring/lib/memory_streams.h"
#include "authoring_test_support.h"
#include "package/package_blocks.h"
#include "tests/helpers/multi_version.h"

namespace {

using zev::Bytes;

// One decoded tables section: its header and each table's entries in table order.
struct ReadSection {
    TablesHeader header;
    std::vector<FileEntry> entries[TABLE_COUNT];
};

// Decodes the tables header at `offset`, then, for each table in turn, as many entries as the
// header counts, all through one advancing cursor. Decode failures are recorded as test failures,
// but reading goes on, so the entries may be incomplete.
ReadSection ReadSectionAt(ByteSource* source, uint32_t offset)
{
    ReadSection section;
    PackageCursor cursor = {source, offset};
    EXPECT_EQ(DecodeTablesHeader(&cursor, PACKAGE_MULTI_VERSION, &section.header), RESULT_OK);
    for (int table = 0; table < TABLE_COUNT; ++table)
        for (uint32_t i = 0; i < section.header.counts[table]; ++i) {
            FileEntry entry;
            EXPECT_EQ(DecodeFileEntry(&cursor, table, PACKAGE_MULTI_VERSION, &entry), RESULT_OK);
            section.entries[table].push_back(entry);
        }
    return section;
}

// Entry offsets count from the start of the package, so the stored data is sliced straight out of
// the written bytes.
Bytes DataOf(const Bytes& package, const FileEntry& entry)
{
    return Bytes(package.begin() + entry.dataOffset, package.begin() + entry.dataOffset + entry.dataSize);
}

zev::AddEntry Added(const std::string& name, Bytes data)
{
    zev::AddEntry add;
    add.name = name;
    add.data = std::move(data);
    return add;
}

// Three sections built to share data: the same update record and the same added readme in each, a
// delete named after the version, and one kept data.bin. Version 1.1 alone gets a second added
// file, so one added piece is not shared. The new version is shown by app.exe.
zev::PackageDefinition ThreeVersions()
{
    zev::PackageDefinition definition;
    definition.formatVersion = PACKAGE_MULTI_VERSION;
    definition.oldVersion = "1.0, 1.1, 1.2";
    definition.newVersion = "2.0";
    const Bytes sharedRecord = zev::WriteDiffRecord(8, {zev::LiteralRange({'n', 'e', 'w'}), zev::EndOp()});
    const Bytes newFile = {'a', 'd', 'd', 'e', 'd'};
    for (const char* text : {"1.0", "1.1", "1.2"}) {
        zev::VersionTables version;
        version.version = text;
        // Every version carries the same sharedRecord bytes, which the writer stores once.
        version.updates.push_back({"app.exe", zev::Md5Of(std::string("exe ") + text), 0, sharedRecord});
        version.adds.push_back(Added("readme.txt", newFile));
        version.deletes.push_back({std::string("old-") + text + ".dll", zev::Md5Of(std::string(text))});
        version.kept.push_back({"data.bin", zev::Md5Of(std::string("data"))});
        definition.versions.push_back(version);
    }
    definition.versions[1].adds.push_back(Added("only-1.1.txt", {'x'}));
    definition.newVersionFiles.push_back({"app.exe", zev::Md5Of(std::string("exe 2.0"))});
    return definition;
}

TEST(MultiVersionWriter, WritesEachVersionsSectionAndStoresSharedDataOnce)
{
    const zev::PackageDefinition definition = ThreeVersions();
    const Bytes package = zev::WritePackage(definition);
    ByteSource source;
    zev::BytesSourceInit(&source, package);
    PackageCursor cursor = {&source, 0};
    PackageHeaderBlock header;
    ASSERT_EQ(DecodePackageHeader(&cursor, &header), RESULT_OK);
    EXPECT_EQ(header.formatVersion, PACKAGE_MULTI_VERSION);
    EXPECT_STREQ(header.oldVersion.text, "1.0, 1.1, 1.2");
    VersionsBlock versions;
    // Returns the block's offset, or 0 when no versions block is found.
    const uint32_t block = zevtest::VersionsBlockAt(package, &versions);
    ASSERT_NE(block, 0u);
    ASSERT_EQ(versions.count, 3);
    // The first section starts right after the versions block, with nothing in between.
    EXPECT_EQ(versions.versions[0].tablesOffset, block + VersionsBlockSize(&versions));  // the first section follows

    // Filled from version 0; later versions must point at the same data offsets, which proves one
    // stored copy.
    FileEntry firstUpdate{}, firstAdd{};
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        const zev::VersionTables& given = definition.versions[v];
        EXPECT_EQ(std::string(versions.versions[v].text.text), given.version);
        const ReadSection section = ReadSectionAt(&source, versions.versions[v].tablesOffset);
        EXPECT_EQ(section.header.verificationMode, VERIFY_MD5);
        ASSERT_EQ(section.entries[TABLE_UPDATE].size(), 1u);
        ASSERT_EQ(section.entries[TABLE_ADD].size(), given.adds.size());
        ASSERT_EQ(section.entries[TABLE_DELETE].size(), 1u);
        ASSERT_EQ(section.entries[TABLE_KEPT].size(), 1u);
        const FileEntry& update = section.entries[TABLE_UPDATE][0];
        EXPECT_EQ(0, std::memcmp(update.fingerprint, given.updates[0].fingerprint.data(), FINGERPRINT_SIZE));
        EXPECT_EQ(DataOf(package, update), given.updates[0].record);
        for (size_t a = 0; a < given.adds.size(); ++a)
            EXPECT_EQ(DataOf(package, section.entries[TABLE_ADD][a]), given.adds[a].data);
        EXPECT_STREQ(section.entries[TABLE_DELETE][0].name, given.deletes[0].name.c_str());
        EXPECT_STREQ(section.entries[TABLE_KEPT][0].name, "data.bin");
        if (v == 0) {
            firstUpdate = update;
            firstAdd = section.entries[TABLE_ADD][0];
        }
        EXPECT_EQ(update.dataOffset, firstUpdate.dataOffset);
        EXPECT_EQ(section.entries[TABLE_ADD][0].dataOffset, firstAdd.dataOffset);
    }
    // The new version's section has only the kept table, listing newVersionFiles.
    const ReadSection newVersion = ReadSectionAt(&source, versions.newVersionOffset);
    EXPECT_EQ(newVersion.header.counts[TABLE_UPDATE] + newVersion.header.counts[TABLE_ADD] +
                  newVersion.header.counts[TABLE_DELETE], 0u);
    ASSERT_EQ(newVersion.entries[TABLE_KEPT].size(), 1u);
    EXPECT_STREQ(newVersion.entries[TABLE_KEPT][0].name, "app.exe");

    // Stored once each: the record, the shared added file and the one of 1.1, then padding and the trailer.
    const size_t stored = definition.versions[0].updates[0].record.size() + 5 + 1;
    // Stored data begins just after the new version's section, whose single kept entry is the last
    // table written.
    const uint32_t dataEnd = versions.newVersionOffset + 1 + 16 + 1 + 7 + FINGERPRINT_SIZE;
    EXPECT_EQ(firstUpdate.dataOffset, dataEnd);
    // The trailer digest follows the data, and the total is rounded up to a multiple of
    // PACKAGE_ALIGNMENT by the add-then-divide step.
    EXPECT_EQ(package.size(), (dataEnd + stored + PACKAGE_DIGEST_SIZE + PACKAGE_ALIGNMENT - 1) / PACKAGE_ALIGNMENT *
                                  PACKAGE_ALIGNMENT);
}

// When each version's added file names the same source path, its bytes must appear in the package
// once, not once per version.
TEST(MultiVersionWriter, SharesAddedFilesReadFromTheSameSource)
{
    zevtest::TempDir dir;
    const Bytes bytes = zevtest::RandomBytes(1000, 7);
    zevtest::WriteBytes(dir / "big.bin", bytes);
    zev::PackageDefinition definition = ThreeVersions();
    for (zev::VersionTables& version : definition.versions) {
        version.adds[0].sourcePath = dir / "big.bin";
        version.adds[0].sourceSize = bytes.size();
    }
    const Bytes package = zev::WritePackage(definition);
    const auto first = std::search(package.begin(), package.end(), bytes.begin(), bytes.end());
    ASSERT_NE(first, package.end());
    // Searching again past the first match must find nothing.
    EXPECT_EQ(std::search(first + 1, package.end(), bytes.begin(), bytes.end()), package.end());
}

TEST(MultiVersionWriter, RefusesWhatTheFormatCannotHold)
{
    // Each change breaks one rule on a fresh ThreeVersions definition and must raise
    // std::invalid_argument: no versions, one more than PACKAGE_MAX_OLD_VERSIONS, an empty version
    // text, top-level updates beside versions, or a format version other than multi-version.
    const auto refused = [](const std::function<void(zev::PackageDefinition&)>& change) {
        zev::PackageDefinition definition = ThreeVersions();
        change(definition);
        EXPECT_THROW(zev::WritePackage(definition), std::invalid_argument);
    };
    refused([](zev::PackageDefinition& d) { d.versions.clear(); });
    refused([](zev::PackageDefinition& d) { d.versions.resize(PACKAGE_MAX_OLD_VERSIONS + 1, d.versions[0]); });
    refused([](zev::PackageDefinition& d) { d.versions[1].version.clear(); });
    refused([](zev::PackageDefinition& d) { d.updates = d.versions[0].updates; });
    refused([](zev::PackageDefinition& d) { d.formatVersion = PACKAGE_ADD_BASE_VERSION; });
    // Exactly PACKAGE_MAX_OLD_VERSIONS copies are still written.
    zev::PackageDefinition most = ThreeVersions();
    most.versions.resize(PACKAGE_MAX_OLD_VERSIONS, most.versions[0]);
    EXPECT_NO_THROW(zev::WritePackage(most));
    zev::PackageDefinition longText = ThreeVersions();
    // A version text one byte over PACKAGE_STRING_MAX raises std::length_error, not
    // std::invalid_argument.
    longText.versions[0].version.assign(PACKAGE_STRING_MAX + 1, 'v');
    EXPECT_THROW(zev::WritePackage(longText), std::length_error);
}

TEST(MultiVersionWriter, VersionsBlockDecodingRefusesForgedCountsTextsAndOffsets)
{
    const Bytes package = zev::WritePackage(ThreeVersions());
    VersionsBlock intact;
    const uint32_t at = zevtest::VersionsBlockAt(package, &intact);
    ASSERT_NE(at, 0u);
    // Where the digest trailer begins; a forged offset pointing there must be refused.
    const uint32_t trailer = uint32_t(package.size() - PACKAGE_DIGEST_SIZE);
    struct Forgery {
        size_t offset;  // from the versions block
        std::vector<uint8_t> bytes;
    };
    // Offsets count from the versions block: a zero count, a count one over the maximum, an empty
    // text, and a four-byte little-endian value at offset 5, set once to the trailer's start and
    // once to all ones.
    const Forgery forgeries[] = {
        {0, {0}},                                         // no version
        {0, {PACKAGE_MAX_OLD_VERSIONS + 1}},              // too many
        {1, {0}},                                         // an empty text
        {5, {uint8_t(trailer), uint8_t(trailer >> 8), uint8_t(trailer >> 16), uint8_t(trailer >> 24)}},
        {5, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Forgery& forgery : forgeries) {
        SCOPED_TRACE(forgery.offset);
        // Each forgery is applied to a fresh copy of the package, so only one field is wrong at a
        // time.
        Bytes forged = package;
        std::copy(forgery.bytes.begin(), forgery.bytes.end(), forged.begin() + at + forgery.offset);
        ByteSource forgedSource;
        zev::BytesSourceInit(&forgedSource, forged);
        PackageCursor forgedCursor = {&forgedSource, at};
        VersionsBlock versions;
        // Every forgery must make decoding of the block fail with ERR_PACKAGE_READ.
        EXPECT_EQ(DecodeVersionsBlock(&forgedCursor, &versions), ERR_PACKAGE_READ);
    }
}

}  // namespace
