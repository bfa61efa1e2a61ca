// One update that zevpack builds for three old releases ([[from]]), run quietly by the real exe on
// a folder of each: every release becomes the new tree byte for byte; a folder that already holds
// the new version is left alone with success, one of a release the package does not know is
// refused untouched.
#include "tests/e2e/driver.h"

#include "authoring/lib/package_load.h"

using namespace e2e;
using namespace zevtest;

namespace {

const uint64_t kTime = 132223310450000000ull;

// Without the folder's last backslash, which would escape the closing quote.
std::string Quoted(const std::string& folder) { return "\"" + folder.substr(0, folder.size() - 1) + "\""; }

FileState File(const Bytes& contents, int minutes)
{
    FileState state;
    state.contents = contents;
    state.lastWriteTime = kTime + uint64_t(minutes) * 600000000ull;
    return state;
}

// A program that grows and changes from release to release, its settings, a file the new version
// drops, one it adds, and one that 1.2 brought and the new version keeps.
TreeSnapshot Release(int release)
{
    Bytes program = PatternBytes(80000, 1);
    for (int step = 0; step < release; ++step) {
        for (size_t i = 1000 + step * 97; i < program.size(); i += 9000) program[i] ^= 0x33;
        program.insert(program.begin() + 20000, 500, uint8_t('a' + step));
    }
    TreeSnapshot tree;
    tree["data"].isFolder = true;
    tree["app.exe"] = File(program, release);
    tree["data\\settings.ini"] = File(MakeBytes("version=" + std::to_string(release)), release);
    tree["readme.txt"] = File(MakeBytes("the same in every release"), 0);
    if (release == 0) tree["data\\legacy.dat"] = File(PatternBytes(3000, 2), 0);
    if (release >= 2) tree["data\\extra.dat"] = File(PatternBytes(20000, 3), 2);
    if (release == 3) tree["data\\added.bin"] = File(PatternBytes(40000, 4), 3);
    return tree;
}

const char* const kVersions[] = {"1.0", "1.1", "1.2"};

class ZevpackVersions : public Scenario {
protected:
    void SetUp() override
    {
        target = temp.path() + "product\\";
        std::string manifest = "title = \"Sample\"\nnew_version = \"2.0\"\n";
        for (int release = 0; release < 3; ++release) {
            const std::string tree = temp.path() + "release-" + kVersions[release] + "\\";
            WriteTree(Release(release), tree);
            manifest += std::string("[[from]]\nversion = \"") + kVersions[release] + "\"\ntree = '" +
                        tree.substr(0, tree.size() - 1) + "'\n";
        }
        newTree = temp.path() + "new\\";
        WriteTree(Release(3), newTree);
        WriteFileText(temp.path() + "update.toml", manifest + "[folder]\nsource = \"fixed\"\npath = '" + target + "'\n");
        ASSERT_EQ(RunToEnd(BinaryPath("authoring/zevpack.exe"),
                           "build --new " + Quoted(newTree) + " --manifest \"" + temp.path() + "update.toml\" --stub \"" +
                               BinaryPath("zevstub.exe") + "\" -o \"" + exe + "\" --threads 1 --quiet"),
                  0);
    }

    // The exit code of a quiet run on a folder holding `tree`.
    int RunOn(const TreeSnapshot& tree)
    {
        RemoveTree(target);
        WriteTree(tree, target);
        return RunToEnd(exe, "/quiet \"/log=" + temp.path() + "update.log\"");
    }

    std::string newTree;
};

TEST_F(ZevpackVersions, EveryReleaseBecomesTheNewTree)
{
    const zev::ParsedPackage package = zev::ReadPackageFile(exe);
    EXPECT_EQ(package.definition.formatVersion, PACKAGE_MULTI_VERSION);
    ASSERT_EQ(package.definition.versions.size(), 3u);
    const TreeSnapshot expected = SnapshotTree(newTree);
    for (int release = 0; release < 3; ++release) {
        SCOPED_TRACE(kVersions[release]);
        EXPECT_EQ(RunOn(Release(release)), 0);
        EXPECT_EQ(Compare(expected, target), "");
    }
}

TEST_F(ZevpackVersions, AFolderAlreadyNewIsLeftAloneWithSuccess)
{
    const TreeSnapshot expected = SnapshotTree(newTree);
    EXPECT_EQ(RunOn(expected), 0);
    EXPECT_EQ(Compare(expected, target), "");
}

TEST_F(ZevpackVersions, AnUnknownReleaseIsRefusedUntouched)
{
    TreeSnapshot unknown = Release(1);
    unknown["app.exe"].contents[5] ^= 1;  // a build of 1.1 that the package does not know
    EXPECT_EQ(RunOn(unknown), 6);
    EXPECT_EQ(Compare(unknown, target), "");
}

}  // namespace
