// One package for several old versions: each release's section as its own build would make it,
// what they share stored once, and the updater's detection proved on the trees at build time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "authoring/lib/package_build.h"
#include "authoring/lib/package_listing.h"
#include "authoring/lib/package_load.h"
#include "authoring/lib/package_verify.h"
#include "authoring_test_support.h"

namespace zev {
namespace {

using zevtest::RandomBytes;
using zevtest::SomeTime;
using zevtest::Write;
using zevtest::WriteBytes;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class MultiVersionBuildTest : public ::testing::Test {
protected:
    // A manifest with a [[from]] for each release, trees under releases/.
    Manifest FromManifest(const std::vector<std::string>& versions)
    {
        std::string text = "title = \"Product\"\nnew_version = \"2.0\"\n";
        for (const std::string& version : versions)
            text += "[[from]]\nversion = \"" + version + "\"\ntree = \"releases/" + version + "\"\n";
        return ParseManifest(text, "update.toml", dir.path());
    }

    std::string Release(const std::string& version) { return dir / ("releases/" + version); }

    ParsedPackage Build(const std::vector<std::string>& versions, std::vector<std::string>* warnings = nullptr)
    {
        BuildOptions options;
        options.newDir = dir / "new";
        options.manifest = FromManifest(versions);
        options.packageOnly = dir / "multi.pkg";
        options.threads = 2;
        BuildSummary summary = BuildPackage(options);
        if (warnings) *warnings = summary.warnings;
        return ReadPackageFile(options.packageOnly);
    }

    // The package today's build makes for one release.
    uint64_t SingleSize(const std::string& version)
    {
        BuildOptions options;
        options.oldDir = Release(version);
        options.newDir = dir / "new";
        options.manifest = ParseManifest("title = \"Product\"\nold_version = \"" + version + "\"\nnew_version = \"2.0\"\n",
                                         "single.toml", dir.path());
        options.packageOnly = dir / ("single-" + version + ".pkg");
        return BuildPackage(options).packageSize;
    }

    std::vector<std::string> TreesOf(const ParsedPackage& package)
    {
        std::vector<std::string> trees;
        for (const VersionTables& version : package.definition.versions) trees.push_back(Release(version.version));
        return trees;
    }

    void ExpectVerifies(const ParsedPackage& package)
    {
        VerifyReport report = VerifyMultiVersionPackage(package, TreesOf(package), dir / "new", {});
        EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
    }

    static std::vector<std::string> Names(const std::vector<DeleteEntry>& entries)
    {
        std::vector<std::string> names;
        for (const DeleteEntry& entry : entries) names.push_back(entry.name);
        return names;
    }

    zevtest::TempDir dir;
};

// Three releases: 1.0 and 1.1 share a library that 2.0 changes (one record for both), every
// release gets the same added file (stored once), 1.0 loses a file, 1.2 has its own library.
TEST_F(MultiVersionBuildTest, ThreeReleasesShareWhatTheyHaveInCommon)
{
    const Bytes library = RandomBytes(60000, 1);
    Bytes newLibrary = library;
    for (size_t i = 100; i < newLibrary.size(); i += 7000) newLibrary[i] ^= 0x5A;
    const Bytes added = RandomBytes(50000, 2);
    for (const char* version : {"1.0", "1.1", "1.2"}) Write(Release(version) + "/common.txt", "the same", SomeTime(2));
    WriteBytes(Release("1.0") + "/lib.bin", library, SomeTime(3));
    WriteBytes(Release("1.1") + "/lib.bin", library, SomeTime(3));
    WriteBytes(Release("1.2") + "/lib.bin", RandomBytes(40000, 3), SomeTime(3));
    Write(Release("1.0") + "/obsolete.txt", "gone in 1.1", SomeTime(4));
    Write(dir / "new/common.txt", "the same", SomeTime(2));
    WriteBytes(dir / "new/lib.bin", newLibrary, SomeTime(13));
    WriteBytes(dir / "new/added.bin", added, SomeTime(14));

    const ParsedPackage package = Build({"1.0", "1.1", "1.2"});
    const PackageDefinition& definition = package.definition;
    EXPECT_EQ(definition.formatVersion, PACKAGE_MULTI_VERSION);
    EXPECT_EQ(definition.oldVersion, "1.0, 1.1, 1.2");
    ASSERT_EQ(definition.versions.size(), 3u);
    ExpectVerifies(package);

    // Every version names the one copy of the added file, and 1.0 and 1.1 the one library record.
    auto dataOf = [&](size_t version, const std::string& name, bool update) {
        const VersionTables& tables = definition.versions[version];
        const ParsedPackage::VersionData& data = package.versionData[version];
        if (update) {
            for (size_t i = 0; i < tables.updates.size(); ++i)
                if (tables.updates[i].name == name) return data.updateData[i];
        } else {
            for (size_t i = 0; i < tables.adds.size(); ++i)
                if (tables.adds[i].name == name) return data.addData[i];
        }
        ADD_FAILURE() << name << " missing in version " << version;
        return StoredData();
    };
    for (size_t v = 1; v < 3; ++v) {
        EXPECT_EQ(dataOf(v, "added.bin", false).offset, dataOf(0, "added.bin", false).offset);
        EXPECT_EQ(dataOf(v, "added.bin", false).size, dataOf(0, "added.bin", false).size);
    }
    EXPECT_EQ(dataOf(1, "lib.bin", true).offset, dataOf(0, "lib.bin", true).offset);
    EXPECT_NE(dataOf(2, "lib.bin", true).offset, dataOf(0, "lib.bin", true).offset);
    // The new version shows itself by every file some version writes.
    EXPECT_EQ(Names(definition.newVersionFiles), (std::vector<std::string>{"added.bin", "lib.bin"}));

    // Smaller than the three single packages by what they repeat: the added file twice and the
    // shared library record once, give or take the headers and the versions block.
    const uint64_t singles = SingleSize("1.0") + SingleSize("1.1") + SingleSize("1.2");
    const uint64_t repeated = 2 * dataOf(0, "added.bin", false).size + dataOf(0, "lib.bin", true).size;
    EXPECT_NEAR(double(singles - package.packageSize), double(repeated), 300.0);

    const std::string text = DescribePackage(package, false);
    EXPECT_NE(text.find("old versions: 3, tried in this order\nversion \"1.0\": tables at "), std::string::npos) << text;
    EXPECT_NE(text.find("files that show it is there: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("shared data: 2 pieces, " + std::to_string(dataOf(0, "added.bin", false).size + dataOf(0, "lib.bin", true).size)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(": 1.0 added.bin; 1.1 added.bin; 1.2 added.bin;"), std::string::npos) << text;
    const std::string json = DescribePackage(package, true);
    EXPECT_NE(json.find("\"versions\": [\n  {\"version\": \"1.0\", \"tables_offset\": "), std::string::npos) << json;
    EXPECT_NE(json.find("\"shared_data\": [\n    {\"offset\": "), std::string::npos) << json;
    EXPECT_NE(json.find("{\"version\": \"1.2\", \"name\": \"added.bin\"}"), std::string::npos) << json;
}

// 1.0's own check (a.txt) passes in 1.1's folder: a kept entry of the file that differs (c.txt)
// tells them apart. In 1.1's section the entry that also tells it from 1.0 comes first.
TEST_F(MultiVersionBuildTest, KeptEntryTellsALaterReleaseApart)
{
    Write(Release("1.0") + "/a.txt", "A1", SomeTime(1));
    Write(Release("1.0") + "/c.txt", "C1", SomeTime(2));
    Write(Release("1.1") + "/a.txt", "A1", SomeTime(1));
    Write(Release("1.1") + "/c.txt", "C2", SomeTime(3));
    Write(dir / "new/a.txt", "A2", SomeTime(4));
    Write(dir / "new/c.txt", "C1", SomeTime(2));

    ParsedPackage package = Build({"1.0", "1.1"});
    const PackageDefinition& definition = package.definition;
    ASSERT_EQ(definition.versions.size(), 2u);
    EXPECT_EQ(definition.versions[0].version, "1.0");
    EXPECT_EQ(Names(definition.versions[0].kept), std::vector<std::string>{"c.txt"});
    ASSERT_EQ(definition.versions[1].updates.size(), 2u);
    EXPECT_EQ(definition.versions[1].updates[0].name, "c.txt");
    EXPECT_TRUE(definition.versions[1].kept.empty());
    ExpectVerifies(package);

    // Without the kept entry the updater would take 1.1's folder for 1.0: verify says so.
    package.definition.versions[0].kept.clear();
    package = ParsePackage(WritePackage(package.definition));
    VerifyReport report = VerifyMultiVersionPackage(package, TreesOf(package), dir / "new", {});
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0], "version 1.1: the updater would find version 1.0 in its tree");
}

// Every file of 1.0 is in 1.1 as it is: no check of 1.0's can refuse 1.1's folder, so 1.1 is tried
// first, with a kept entry of the file 1.0 lacks.
TEST_F(MultiVersionBuildTest, ReleaseWhoseFilesAllStayInALaterOneIsTriedAfterIt)
{
    Write(Release("1.0") + "/a.txt", "A1", SomeTime(1));
    Write(Release("1.1") + "/a.txt", "A1", SomeTime(1));
    Write(Release("1.1") + "/b.txt", "B", SomeTime(2));
    Write(dir / "new/a.txt", "A2", SomeTime(3));
    Write(dir / "new/b.txt", "B", SomeTime(2));

    std::vector<std::string> warnings;
    const ParsedPackage package = Build({"1.0", "1.1"}, &warnings);
    const PackageDefinition& definition = package.definition;
    ASSERT_EQ(definition.versions.size(), 2u);
    EXPECT_EQ(definition.versions[0].version, "1.1");
    EXPECT_EQ(Names(definition.versions[0].kept), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(definition.oldVersion, "1.0, 1.1");  // as the manifest lists them
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "version 1.1 is tried before version 1.0, whose files all stay the same in version 1.1's tree");
    ExpectVerifies(package);
}

TEST_F(MultiVersionBuildTest, ReleasesThatCannotBeToldApartAreRefused)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path under the test folder, contents
        const char* error;
    } cases[] = {
        {"the same files", {{"releases/1.0/a.txt", "A1"}, {"releases/1.1/a.txt", "A1"}, {"new/a.txt", "A2"}},
         "version 1.0 and version 1.1 cannot be told apart: their trees have the same files"},
        {"a release the new version only adds to",
         {{"releases/1.0/a.txt", "A1"}, {"releases/1.1/a.txt", "A1"}, {"releases/1.1/b.txt", "B1"},
          {"new/a.txt", "A1"}, {"new/b.txt", "B2"}, {"new/c.txt", "C"}},
         "version 1.0 cannot be told from the new version: every file of its tree stays the same in the new one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(std::filesystem::u8path(dir.path()));
        for (const auto& [path, contents] : c.files) Write(dir / path, contents, SomeTime(1));
        try {
            Build({"1.0", "1.1"});
            ADD_FAILURE() << "built";
        } catch (const BuildError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(dir / "multi.pkg")));
    }

    BuildOptions options;
    options.oldDir = Release("1.0");
    options.newDir = dir / "new";
    options.manifest = FromManifest({"1.0", "1.1"});
    options.packageOnly = dir / "multi.pkg";
    EXPECT_THROW(BuildPackage(options), BuildError);
}

}  // namespace
}  // namespace zev
