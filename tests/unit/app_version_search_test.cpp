// A package for several old versions run by the worker: which version it finds in the folder, what
// it then applies and names, and what it refuses without touching the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/apply_worker.h"
#include "tests/helpers/little_endian.h"
#include "tests/helpers/multi_version.h"
#include "tests/helpers/test_support.h"
#include "tests/helpers/worker_prompts.h"

using namespace zevtest;

namespace {

using Tree = VersionTree;

// One fixed time stamp for every new file keeps the generated tables the same on each run.
const uint64_t kNewTime = 0x01D5000012345678ull;

// lib.dll is identical in 1.0 and 1.1, so it is a file shared between versions. old.txt exists
// only in 1.0, and readme.txt is absent from 1.1.
const Tree kNewTree = {{"app.exe", "app 2.0"}, {"lib.dll", "lib 2.0"}, {"readme.txt", "readme 2.0"}};
const std::vector<std::pair<std::string, Tree>> kOldTrees = {
    {"1.0", {{"app.exe", "app 1.0"}, {"lib.dll", "lib 1.0"}, {"old.txt", "gone in 1.1"}}},
    {"1.1", {{"app.exe", "app 1.1"}, {"lib.dll", "lib 1.0"}}},
    {"1.2", {{"app.exe", "app 1.2"}, {"lib.dll", "lib 1.2"}, {"readme.txt", "readme 1.2"}}},
};

class VersionSearchTest : public ::testing::Test {
protected:
    // Questions and documents are recorded, while a password or folder prompt counts as
    // unexpected. The fixed folder points at the target temp folder. One versions section is built
    // per old tree. The new file digests are what lets the worker recognise a folder already at
    // 2.0.
    void SetUp() override
    {
        InitAppState(&app);
        app.autoMode = 1;
        prompts.prompts = {RecordQuestion, PasswordUnexpected, FolderUnexpected, RecordDocument, &prompts};
        setup = {&app, recorder.sink(), &prompts.prompts};
        definition.formatVersion = PACKAGE_MULTI_VERSION;
        definition.title = "Tool";
        definition.oldVersion = "1.0, 1.1, 1.2";
        definition.newVersion = "2.0";
        definition.documentBefore = "before";
        definition.documentAfter = "after";
        definition.folder.kind = FOLDER_FIXED;
        definition.folder.index = BASE_FOLDER_NONE;
        definition.folder.path = target.path();
        for (const auto& [version, tree] : kOldTrees)
            definition.versions.push_back(VersionTablesFor(version, tree, kNewTree, kNewTime));
        for (const auto& [name, text] : kNewTree) definition.newVersionFiles.push_back({name, zev::Md5Of(text)});
    }
    void TearDown() override { DestroyAppState(&app); }

    void WriteTree(const Tree& tree)
    {
        for (const auto& [name, text] : tree) WriteFileText(target / name, text);
    }
    // The package is written into a separate work folder as update.exe, and both module paths
    // point at it. The heap's busy block count before and after shows that the worker freed what
    // it allocated.
    void RunWorker(const zev::Bytes& package)
    {
        PackageFile file(work / "update.exe", package);
        lstrcpyA(app.modulePath, file.path().c_str());
        lstrcpyW(app.modulePathWide, WideOf(file.path()).c_str());
        const size_t busyBefore = BusyHeapBlocks(app.heap);
        EXPECT_EQ(ApplyWorker(&setup), 0u);
        // The last recorded event must have been posted.
        EXPECT_TRUE(recorder.events().back().posted);
        EXPECT_EQ(BusyHeapBlocks(app.heap), busyBefore) << "every entry, memo and document is freed";
    }
    void RunWorker() { RunWorker(zev::WritePackage(definition)); }
    // Runs the worker on the folder and expects it to end with result, the folder as it was.
    void ExpectRefusedUntouched(const zev::Bytes& package, const Tree& tree, ResultCode result)
    {
        WriteTree(tree);
        const TreeSnapshot before = SnapshotTree(target.path());
        RunWorker(package);
        EXPECT_EQ(app.result, result);
        EXPECT_EQ(recorder.events().back().code, result == RESULT_ALREADY_NEW ? EV_DONE : (UINT)EV_FAILED);
        const TreeSnapshot after = SnapshotTree(target.path());
        EXPECT_TRUE(before == after) << DescribeDifference(before, after);
        EXPECT_TRUE(prompts.documents.empty());
        EXPECT_TRUE(prompts.questions.empty());
    }

    AppState app;
    EventRecorder recorder;
    Prompts prompts;
    WorkerSetup setup;
    TempFolder target;
    TempFolder work;
    zev::PackageDefinition definition;
};

}  // namespace

// Each old folder becomes the new tree; the texts, the question and the backups name the version
// found, and a file the versions share is hashed once however many versions are tried.
TEST_F(VersionSearchTest, EachOldVersionIsFoundAndUpdatedByteForByte)
{
    // Automatic mode is off so the worker asks its question. Each pass resets the folder,
    // recorder, prompts and app.oldVersion, so one version's run cannot leak into the next.
    app.autoMode = 0;
    for (const auto& [version, tree] : kOldTrees) {
        SCOPED_TRACE(version);
        RemoveTree(target.path());
        CreateDirectoryW(WideOf(target.path()).c_str(), NULL);
        recorder.Clear();
        prompts.questions.clear();
        prompts.documents.clear();
        lstrcpyA(app.oldVersion, "");
        WriteTree(tree);
        RunWorker();
        ASSERT_EQ(app.result, RESULT_OK);
        EXPECT_EQ(recorder.Texts(EV_VERSION_FOUND), std::vector<std::string>{version});
        // The caption first lists all versions the package knows, then is narrowed to the one
        // found.
        EXPECT_EQ(recorder.Texts(EV_SET_CAPTION),
                  (std::vector<std::string>{"Tool アップデータ(1.0, 1.1, 1.2 → 2.0)",
                                            "Tool アップデータ(" + version + " → 2.0)"}));
        ASSERT_EQ(prompts.questions.size(), 1u);
        EXPECT_EQ(prompts.questions[0].rfind("Tool をバージョン " + version + " からバージョン 2.0 に更新します", 0), 0u);
        EXPECT_EQ(prompts.documents, (std::vector<std::string>{"before", "after"}));
        const std::vector<std::string> hashed = recorder.Texts(EV_VERIFY_MD5_FILE);
        // Every path hashed must appear exactly once in the list. This holds across the versions
        // tried, including lib.dll, which 1.0 and 1.1 share.
        for (const std::string& path : hashed) EXPECT_EQ(std::count(hashed.begin(), hashed.end(), path), 1) << path;

        TreeSnapshot expected;
        for (const auto& [name, text] : kNewTree) expected[name].contents = MakeBytes(text);
        // Every old file is kept as name.version.old, including old.txt, which is absent from the
        // new tree.
        for (const auto& [name, text] : tree) expected[name + "." + version + ".old"].contents = MakeBytes(text);
        TreeSnapshot after = SnapshotTree(target.path());
        // Write times are zeroed so only names and contents are compared.
        for (auto& [name, state] : after) state.lastWriteTime = 0;
        EXPECT_TRUE(after == expected) << DescribeDifference(expected, after);
    }
}

TEST_F(VersionSearchTest, UnknownFolderIsRefusedUntouched)
{
    ExpectRefusedUntouched(zev::WritePackage(definition), {{"app.exe", "app 0.9"}, {"lib.dll", "lib 1.0"}},
                           ERR_NO_OLD_VERSION);
    // The failure event carries the result in its value. The old-version text is set to the
    // package's whole list.
    EXPECT_EQ(recorder.events().back().value, (LPARAM)ERR_NO_OLD_VERSION);
    EXPECT_STREQ(app.oldVersion, "1.0, 1.1, 1.2") << "the line names the versions the package knows";
    EXPECT_EQ(recorder.Count(EV_VERSION_FOUND) + recorder.Count(EV_ALREADY_NEW), 0u);
}

// Nothing touched, no journal left, nothing launched, no document: success all the same.
TEST_F(VersionSearchTest, FolderAlreadyAtTheNewVersionEndsWithSuccessUntouched)
{
    definition.launchProgram = "app.exe";
    ExpectRefusedUntouched(zev::WritePackage(definition), kNewTree, RESULT_ALREADY_NEW);
    EXPECT_EQ(recorder.events().back().code, (UINT)EV_DONE);
    EXPECT_EQ(recorder.Texts(EV_ALREADY_NEW), std::vector<std::string>{"2.0"});
    EXPECT_FALSE(app.folderJournalCreated);

    // A new version's section that lists no file proves nothing.
    recorder.Clear();
    // With no new file listed, the new tree matches nothing, so the run reports no old version
    // instead of already new.
    definition.newVersionFiles.clear();
    ExpectRefusedUntouched(zev::WritePackage(definition), kNewTree, ERR_NO_OLD_VERSION);
}

// A file that cannot be opened says nothing about the version: the run ends at the first version's
// check, though a later version would match.
TEST_F(VersionSearchTest, LockedFileEndsTheSearch)
{
    // The folder holds 1.1, but app.exe is opened with no sharing. The worker therefore fails
    // while checking 1.0 and never reaches 1.1.
    WriteTree(kOldTrees[1].second);
    const TreeSnapshot before = SnapshotTree(target.path());
    HANDLE lock = CreateFileW(WideOf(target / "app.exe").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    RunWorker();
    CloseHandle(lock);
    EXPECT_EQ(app.result, ERR_OLD_OPEN);
    EXPECT_EQ(recorder.Count(EV_VERIFY_MD5_BEGIN), 1u) << "no later version is tried";
    const TreeSnapshot after = SnapshotTree(target.path());
    EXPECT_TRUE(before == after) << DescribeDifference(before, after);
}

TEST_F(VersionSearchTest, HostileVersionTablesAreRefusedUntouched)
{
    const zev::Bytes package = zev::WritePackage(definition);
    VersionsBlock versions;
    // The offset of the versions block is found in the written package; 0 means it was not found.
    // trailer is where the digest begins, so any offset at or past it reaches outside the data.
    const uint32_t block = VersionsBlockAt(package, &versions);
    ASSERT_NE(block, 0u);
    const uint32_t trailer = uint32_t(package.size() - PACKAGE_DIGEST_SIZE);
    // The first update entry of the first section ("app.exe"): its data offset and size.
    const uint32_t firstData = versions.versions[0].tablesOffset + 17 + 1 + 7 + FINGERPRINT_SIZE + FILETIME_SIZE;
    const Tree unknown = {{"app.exe", "app 0.9"}};
    const struct {
        const char* what;
        std::function<void(zev::Bytes&)> forge;
        Tree folder;
    } cases[] = {
        {"no version", [&](zev::Bytes& p) { p[block] = 0; }, kOldTrees[0].second},
        {"33 versions", [&](zev::Bytes& p) { p[block] = PACKAGE_MAX_OLD_VERSIONS + 1; }, kOldTrees[0].second},
        {"empty text", [&](zev::Bytes& p) { p[block + 2] = 0; }, kOldTrees[0].second},
        {"section past the trailer", [&](zev::Bytes& p) { zev::PutU32At(p, block + 5, trailer); }, kOldTrees[0].second},
        {"data past the trailer", [&](zev::Bytes& p) { zev::PutU32At(p, firstData + 4, trailer); }, kOldTrees[0].second},
        {"data offset past the trailer", [&](zev::Bytes& p) { zev::PutU32At(p, firstData, trailer); }, kOldTrees[2].second},
        {"new version with an update entry",
         [&](zev::Bytes& p) { zev::PutU32At(p, block + 1 + 3 * (1 + 3 + 4), versions.versions[2].tablesOffset); }, unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(target.path());
        CreateDirectoryW(WideOf(target.path()).c_str(), NULL);
        recorder.Clear();
        zev::Bytes forged = package;
        c.forge(forged);
        // Resealing recomputes the digest, so the forged package passes the integrity check and
        // reaches the table checks.
        zev::ResealPackage(forged);
        ExpectRefusedUntouched(forged, c.folder, ERR_PACKAGE_READ);
    }

    // A base index that names no old file of its own section.
    RemoveTree(target.path());
    CreateDirectoryW(WideOf(target.path()).c_str(), NULL);
    recorder.Clear();
    // Version 1.0's tree has three files, so base index 3 points past its own old files.
    definition.versions[0].adds[0].storage = ADD_STORAGE_BASE_RECORD;
    definition.versions[0].adds[0].baseIndex = 3;
    ExpectRefusedUntouched(zev::WritePackage(definition), kOldTrees[0].second, ERR_PACKAGE_READ);
}
