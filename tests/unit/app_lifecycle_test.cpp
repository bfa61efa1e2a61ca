// Start-up, the launch of the product's program after success, and shut-down.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "support/restore_journal.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

// Only argv[1] decides: it must begin with '-' followed by 'F' or 'f', anything after those two
// characters is allowed, and later arguments are ignored. The result is 1 for automatic mode, 0
// otherwise.
TEST(ParseAutoMode, OnlyAHyphenAndFInTheFirstArgumentCount)
{
    // args holds the whole argv, with the program name as its first element.
    struct Case { std::vector<const char*> args; LONG expected; };
    const Case cases[] = {
        {{"zev.exe"}, 0},
        {{"zev.exe", ""}, 0},
        {{"zev.exe", "/F"}, 0},
        {{"zev.exe", "F"}, 0},
        {{"zev.exe", "--F"}, 0},
        {{"zev.exe", "-"}, 0},
        {{"zev.exe", "-G"}, 0},
        {{"zev.exe", "-F"}, 1},
        {{"zev.exe", "-f"}, 1},
        {{"zev.exe", "-Fxyz"}, 1},
        {{"zev.exe", "-fast", "ignored"}, 1},
        {{"zev.exe", "x", "-F"}, 0},
        {{"zev.exe", "/f", "-F"}, 0},
    };
    // ParseAutoMode takes char**, so each case builds a mutable argv. shown quotes every argument
    // so that a failing case names its input, even an empty one.
    for (const Case& c : cases) {
        std::vector<char*> argv;
        std::string shown;
        for (const char* arg : c.args) {
            argv.push_back(const_cast<char*>(arg));
            shown += std::string(" \"") + arg + "\"";
        }
        EXPECT_EQ(ParseAutoMode((int)argv.size(), argv.data()), c.expected) << shown;
    }
}

TEST(StartUp, FillsEveryFieldFromAClearRecordAndShutDownReleasesThem)
{
    AppState app;
    // Filling with 0xCC makes every byte non-zero, so any field StartUp leaves unset shows up
    // instead of passing as zero.
    memset(&app, 0xCC, sizeof(app));
    char program[] = "zev.exe";
    char automatic[] = "-f";
    char* argv[] = {program, automatic};
    HINSTANCE instance = GetModuleHandleA(nullptr);

    // The returned module must go back to ShutDown. While it is loaded, the RichEdit20A window
    // class is registered, which the next check looks up.
    HMODULE richEdit = StartUp(&app, instance, 2, argv);
    EXPECT_NE(richEdit, nullptr);
    WNDCLASSA richEditClass;
    EXPECT_TRUE(GetClassInfoA(nullptr, "RichEdit20A", &richEditClass));
    EXPECT_NE(app.heap, nullptr);
    EXPECT_EQ(app.instance, instance);
    EXPECT_EQ(app.result, RESULT_OK);
    char modulePath[MAX_PATH];
    GetModuleFileNameA(nullptr, modulePath, sizeof(modulePath));
    EXPECT_STREQ(app.modulePath, modulePath);
    EXPECT_STREQ(app.title, "zev Self Extract Updater");
    for (const char* text : {app.targetFolder, app.oldVersion, app.newVersion, app.copyright, app.launchProgram})
        EXPECT_STREQ(text, "");
    for (BYTE b : app.passwordDigest) EXPECT_EQ(b, 0);
    ASSERT_NE(app.journal, nullptr);
    EXPECT_EQ(JournalCount(app.journal), 0);
    EXPECT_EQ(app.dialog, nullptr);
    // No worker yet: the value the progress dialog takes for "no worker thread".
    EXPECT_EQ(app.workerThread, INVALID_HANDLE_VALUE);
    EXPECT_EQ(app.workerThreadId, 0u);
    EXPECT_EQ(app.cancelRequested, 0);
    // Set from "-f" in argv[1], the same rule ParseAutoMode follows.
    EXPECT_EQ(app.autoMode, 1);

    // The heap takes blocks until shut-down destroys it.
    EXPECT_NE(HeapAlloc(app.heap, HEAP_ZERO_MEMORY, 64), nullptr);
    // The heap and the journal both hold data when ShutDown runs, and ShutDown must still release
    // them and null both handles.
    EXPECT_GE(JournalAdd(app.journal, "C:\\touched.txt"), 0);
    ShutDown(&app, richEdit);
    EXPECT_EQ(app.heap, nullptr);
    EXPECT_EQ(app.journal, nullptr);

    memset(&app, 0xCC, sizeof(app));
    // argc 1 hides "-f" even though argv still holds it, so autoMode must come out 0.
    richEdit = StartUp(&app, instance, 1, argv);
    EXPECT_EQ(app.autoMode, 0);
    ShutDown(&app, richEdit);
}

struct LaunchPathCase {
    // An empty expected value means BuildLaunchPath must return FALSE.
    std::string folder, program, expected;  // expected empty: refused
};

TEST(BuildLaunchPath, JoinsFolderAndProgramWithOneBackslash)
{
    // This is 3 bytes for "C:\\", 196 bytes of 'f' and 1 closing backslash.
    const std::string folder200 = "C:\\" + std::string(196, 'f') + "\\";  // 200 bytes
    const LaunchPathCase cases[] = {
        {"D:\\Apps\\Tool\\", "bin\\run.exe", "D:\\Apps\\Tool\\bin\\run.exe"},
        {"D:\\Apps\\Tool", "bin\\run.exe", "D:\\Apps\\Tool\\bin\\run.exe"},
        {"C:\\", "run.exe", "C:\\run.exe"},
        // The second byte of "ソ" is 0x5C but no separator: the folder still needs its backslash.
        {"C:\\ソ", "run.exe", "C:\\ソ\\run.exe"},
        {"C:\\ソ\\", "run.exe", "C:\\ソ\\run.exe"},
        {"C:\\製品\\", "実行.exe", "C:\\製品\\実行.exe"},
        // 259 bytes and the terminator fill the buffer exactly.
        {folder200, std::string(59, 'p'), folder200 + std::string(59, 'p')},
        {folder200, std::string(60, 'p'), ""},
        // The added backslash counts: 199 + 1 + 59 fits, 199 + 1 + 60 does not.
        {folder200.substr(0, 199), std::string(59, 'p'), folder200 + std::string(59, 'p')},
        {folder200.substr(0, 199), std::string(60, 'p'), ""},
        {std::string(259, 'f'), "p", ""},
    };
    for (const LaunchPathCase& c : cases) {
        AppState app;
        ZeroMemory(&app, sizeof(app));
        // strcpy into the fixed fields needs room for the terminator, so each case is checked to
        // fit first.
        ASSERT_LT(c.folder.size(), sizeof(app.targetFolder));
        ASSERT_LT(c.program.size(), sizeof(app.launchProgram));
        strcpy(app.targetFolder, c.folder.c_str());
        // The folder is kept both narrow and wide, so both are filled with the same text.
        lstrcpyW(app.targetFolderWide, WideOf(c.folder).c_str());
        strcpy(app.launchProgram, c.program.c_str());
        // The buffer has 16 bytes past the limit handed to BuildLaunchPath, prefilled with '#'.
        // The loop below catches any write past the limit, on refusal as well as on success.
        char path[ZEV_MAX_PATH + 16];
        memset(path, '#', sizeof(path));
        BOOL built = BuildLaunchPath(&app, path, ZEV_MAX_PATH);
        EXPECT_EQ(built != FALSE, !c.expected.empty()) << c.folder << " + " << c.program;
        // Only a successful build has defined contents.
        if (built) EXPECT_EQ(std::string(path), c.expected);
        for (size_t i = ZEV_MAX_PATH; i < sizeof(path); ++i) ASSERT_EQ(path[i], '#') << "written past the buffer";
    }
}

// The program is started through the shell with the target folder as its working folder;
// the stand-in writes launched.txt there.
class LaunchAfterSuccessTest : public ::testing::Test {
protected:
    // The marker program is copied in as bin\run.exe, and launchProgram names it relative to the
    // target folder.
    void SetUp() override
    {
        ZeroMemory(&app, sizeof(app));
        CreateDirectoryA((temp / "bin").c_str(), nullptr);
        ASSERT_TRUE(CopyFileA(BinaryPath("tests/launch_marker.exe").c_str(), (temp / "bin\\run.exe").c_str(), FALSE))
            << "tests/launch_marker.exe must be built";
        strcpy(app.targetFolder, temp.path().c_str());
        lstrcpyW(app.targetFolderWide, WideOf(temp.path()).c_str());
        strcpy(app.launchProgram, "bin\\run.exe");
    }

    // Bounded wait for the marker: the shell starts the program and returns at once.
    bool WaitForMarker(const std::string& folder)
    {
        // 300 polls of 50 ms give a bound of 15 seconds.
        for (int i = 0; i < 300; ++i) {
            if (PathExists(folder + "launched.txt")) return true;
            Sleep(50);
        }
        return false;
    }

    TempFolder temp;
    AppState app;
};

TEST_F(LaunchAfterSuccessTest, StartsTheProgramInTheTargetFolder)
{
    LaunchAfterSuccess(&app);
    ASSERT_TRUE(WaitForMarker(temp.path()));
    Bytes marker = ReadFileBytes(temp / "launched.txt");
    std::string launched(marker.begin(), marker.end());
    // _stricmp ignores letter case, so the check holds whatever case the started program writes
    // its path in.
    EXPECT_EQ(_stricmp(launched.c_str(), (temp / "bin\\run.exe").c_str()), 0) << launched;
}

TEST_F(LaunchAfterSuccessTest, NothingIsStartedAfterAFailureOrWithoutAProgram)
{
    // Each refused launch gets a folder of its own; a launch that does happen afterwards shows
    // how long a started program takes to leave its marker.
    TempFolder failed, empty;
    // Each folder gets its own copy of run.exe, so a missing marker means the launch was refused,
    // not that there was nothing to start.
    for (const TempFolder* folder : {&failed, &empty}) {
        CreateDirectoryA((*folder / "bin").c_str(), nullptr);
        CopyFileA((temp / "bin\\run.exe").c_str(), (*folder / "bin\\run.exe").c_str(), FALSE);
    }
    // None of these results is RESULT_OK, and none of them may start the program.
    for (ResultCode result : {RESULT_CANCELLED, RESULT_TARGET_RUNNING, ERR_TAMPERED}) {
        app.result = result;
        strcpy(app.targetFolder, failed.path().c_str());
        lstrcpyW(app.targetFolderWide, WideOf(failed.path()).c_str());
        LaunchAfterSuccess(&app);
    }
    app.result = RESULT_OK;
    strcpy(app.targetFolder, empty.path().c_str());
    lstrcpyW(app.targetFolderWide, WideOf(empty.path()).c_str());
    // Here the result is OK but no program is named.
    app.launchProgram[0] = '\0';
    LaunchAfterSuccess(&app);

    strcpy(app.targetFolder, temp.path().c_str());

    lstrcpyW(app.targetFolderWide, WideOf(temp.path()).c_str());
    strcpy(app.launchProgram, "bin\\run.exe");
    // This launch must work. Once its marker appears, the refused launches, made earlier, have had
    // at least as long to leave theirs.
    LaunchAfterSuccess(&app);
    ASSERT_TRUE(WaitForMarker(temp.path()));
    // The extra 200 ms widens that margin before the two folders are checked for markers.
    Sleep(200);
    EXPECT_FALSE(PathExists(failed / "launched.txt"));
    EXPECT_FALSE(PathExists(empty / "launched.txt"));
}

}  // namespace
