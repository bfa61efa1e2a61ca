// One update for several old versions, run quietly as a deployment script runs it: each old folder
// becomes the new version, a folder of an unknown version and one already at the new version are
// left as they were, each with its exit code and its lines in the log.
#include "tests/e2e/driver.h"
#include "tests/helpers/multi_version.h"

#include <algorithm>
#include <map>

using namespace e2e;
using namespace zevtest;

namespace {

using Tree = VersionTree;

// The last-write time each file of 2.0 is given by the version tables, and the time
// EachOldVersionBecomesTheNewTree expects on every file once a run succeeds.
const uint64_t kNewTime = 0x01D5000012345678ull;

const Tree kNewTree = {{"editor.exe", "editor 2.0"}, {"説明.txt", "2.0 の説明"}, {"lib\\core.dll", "core 2.0"}};
const std::vector<std::pair<std::string, Tree>> kOldTrees = {
    {"1.0", {{"editor.exe", "editor 1.0"}, {"lib\\core.dll", "core 1.0"}, {"旧.txt", "1.0 only"}}},
    {"1.1", {{"editor.exe", "editor 1.1"}, {"lib\\core.dll", "core 1.0"}}},
    {"1.5", {{"editor.exe", "editor 1.5"}, {"lib\\core.dll", "core 1.5"}, {"説明.txt", "1.5 の説明"}}},
};

std::string ReadText(const std::string& path)
{
    Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class MultiVersion : public Scenario {
protected:
    void SetUp() override
    {
        // A multi-version package holds one set of tables per old version, built below from each
        // old tree against kNewTree.
        definition.formatVersion = PACKAGE_MULTI_VERSION;
        definition.oldVersion = "1.0, 1.1, 1.5";
        definition.newVersion = "2.0";
        for (const auto& [version, tree] : kOldTrees)
            definition.versions.push_back(VersionTablesFor(version, tree, kNewTree, kNewTime));
        // Beside the tables, the package carries the MD5 of each file of 2.0.
        for (const auto& [name, text] : kNewTree) definition.newVersionFiles.push_back({name, zev::Md5Of(text)});
        // Written once per test; DamagedPackageIsRefusedByItsDigest rewrites this exe with one bit
        // changed.
        WriteUpdateExe(exe, definition);
    }
    void FillTarget(const Tree& tree)
    {
        // The tree is removed first, so a file of the version tried before, such as 旧.txt, does
        // not carry into the next one; lib is made before any file under it is written.
        RemoveTree(target);
        CreateDirectoryW(WideOf(target).c_str(), nullptr);
        CreateDirectoryW(WideOf(target + "lib").c_str(), nullptr);
        for (const auto& [name, text] : tree) WriteFileText(target + name, text);
    }
    // Runs the update quietly; its exit code, the log's lines in logLines.
    int RunQuiet()
    {
        // The previous run's log is removed, so logLines holds only this run's lines.
        DeleteFileW(WideOf(logPath).c_str());
        const int code = RunToEnd(exe, "/quiet \"/log=" + logPath + "\"");
        logLines = SplitLines(ReadText(logPath));
        return code;
    }
    bool Logged(const std::string& line) const
    {
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }

    std::string logPath = temp.path() + "ログ.txt";
    std::vector<std::string> logLines;
};

}  // namespace

TEST_F(MultiVersion, EachOldVersionBecomesTheNewTree)
{
    TreeSnapshot expected = SnapshotTree(target);
    // Every name in kNewTree gets its 2.0 contents and kNewTime; lib is marked a folder, so the
    // expected tree is the new version with nothing else.
    for (const auto& [name, text] : kNewTree) {
        expected[name].contents = MakeBytes(text);
        expected[name].lastWriteTime = kNewTime;
    }
    expected["lib"].isFolder = true;
    for (const auto& [version, tree] : kOldTrees) {
        SCOPED_TRACE(version);
        FillTarget(tree);
        EXPECT_EQ(RunQuiet(), 0);
        EXPECT_EQ(Compare(expected, target), "") << "the backups are gone after an unattended success";
        EXPECT_TRUE(Logged("インストールされているバージョン [" + version + "]"));
        ASSERT_FALSE(logLines.empty());
        EXPECT_EQ(logLines.back(), "結果コード 0: 正常に終了しました");
    }
}

TEST_F(MultiVersion, UnknownVersionIsRefusedUntouched)
{
    // editor 0.9 matches none of 1.0, 1.1 or 1.5, so the run must stop with code 6 before any
    // change.
    FillTarget({{"editor.exe", "editor 0.9"}, {"lib\\core.dll", "core 1.0"}});
    const TreeSnapshot before = SnapshotTree(target);
    EXPECT_EQ(RunQuiet(), 6);
    EXPECT_EQ(Compare(before, target), "");
    EXPECT_TRUE(Logged("[エラー] インストールされているファイルはどの旧バージョン(1.0, 1.1, 1.5)とも一致しません."));
    EXPECT_TRUE(Logged(kClosingErrorLine));
    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines.back(), "結果コード 6: 旧バージョンのファイルが存在しないか異なります");
}

TEST_F(MultiVersion, FolderAlreadyAtTheNewVersionIsASuccessUntouched)
{
    FillTarget(kNewTree);
    const TreeSnapshot before = SnapshotTree(target);
    EXPECT_EQ(RunQuiet(), 0);
    EXPECT_EQ(Compare(before, target), "");
    EXPECT_TRUE(Logged("すでにバージョン 2.0 に更新されています."));
    EXPECT_FALSE(Logged("インストールされているバージョン [1.0]"));
    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines.back(), "結果コード 0: 正常に終了しました");
}

// The digest guards a package for several versions as it guards any other.
TEST_F(MultiVersion, DamagedPackageIsRefusedByItsDigest)
{
    Bytes image = ReadFileBytes(exe);
    // One bit, 40 bytes into the package, is flipped; the run must end with code 2 and change
    // nothing in the 1.1 folder.
    image[PACKAGE_OFFSET + 40] ^= 0x01;
    WriteFileBytes(exe, image);
    FillTarget(kOldTrees[1].second);
    const TreeSnapshot before = SnapshotTree(target);
    EXPECT_EQ(RunQuiet(), 2);
    EXPECT_EQ(Compare(before, target), "");
}
