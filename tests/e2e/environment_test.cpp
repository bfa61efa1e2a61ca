// Where the product is found, a running product, old packages and the program started afterwards.
#include <exception>

#include "tests/e2e/driver.h"

using namespace e2e;
using namespace zevtest;

namespace {

// ExpectRefusedAsRunning expects this line directly after kIntegrityLine and as the last line of
// the log, when the run check finds the product at once.
const char* const kRunningLine = "「サンプルエディタ」が動作中のため差分ファイルの適用を中止します.";
// UpdateWaitsForTheProductToEnd waits for this line before it stops the product, so the folder is
// compared while the updater is still held at the check.
const char* const kCheckingLine =
    "「サンプルエディタ」が起動しているかチェックしています. 起動している場合はここで終了してください...";

// Each test changes one part of definition (folder source, run check, format version or launched
// program) and then builds and runs the updater on the sample product in target.
class Environment : public Scenario {
protected:
    void SetUp() override { FillSampleProduct(product); }

    // Build writes the exe from product and definition. The updater then runs in automatic mode
    // and must exit within kTimeoutMs, leaving target equal to the expected new tree.
    void RunAutomaticallyToSuccess()
    {
        Build();
        Updater updater(exe, true);
        ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs)) << "the update did not finish";
        // Compare returns an empty string when the trees match, and otherwise a description of the
        // first difference.
        EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
    }

    // The run is refused because the product runs: nothing is read after the check.
    void ExpectRefusedAsRunning()
    {
        Build();
        Updater updater(exe, true);
        ASSERT_TRUE(updater.WaitForEnd());
        // The log must hold exactly these three lines. A verification or update line after the
        // running line would mean files were read after the check.
        EXPECT_EQ(updater.LogLines(), (std::vector<std::string>{OpeningLine(exe), kIntegrityLine, kRunningLine}));
        EXPECT_FALSE(updater.BackupBoxEnabled());
        ASSERT_TRUE(updater.PressClose());
        // The refused run leaves the old tree in place.
        EXPECT_EQ(Compare(product.OldTree(), target), "");
    }
};

TEST_F(Environment, FolderFromTheRegistry)
{
    // The process id in the key keeps concurrent runs from sharing a key. The key is removed at
    // the end of the test.
    const std::string key = "Software\\zev e2e\\" + std::to_string(GetCurrentProcessId());
    HKEY handle;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // The value drops the trailing backslash: "C:\x\t\" is stored as "C:\x\t", so the updater has
    // to accept a folder without one.
    std::string value = target.substr(0, target.size() - 1);  // stored without the trailing backslash
    // The size counts the terminating null, as REG_SZ values carry it.
    RegSetValueExA(handle, "InstallDir", 0, REG_SZ, (const BYTE*)value.c_str(), DWORD(value.size() + 1));
    RegCloseKey(handle);
    definition.folder = zev::FolderSource{FOLDER_REGISTRY, REGISTRY_ROOT_CURRENT_USER, key, "InstallDir", ""};
    RunAutomaticallyToSuccess();
    // This still runs when the helper fails an ASSERT, because that only returns from the helper.
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
}

TEST_F(Environment, FolderFromAnIniFile)
{
    // The ini file has a double-byte name and is written to the test's temp folder.
    const std::string ini = temp.path() + "製品.ini";
    // Here the folder is stored with its trailing backslash, unlike the registry case.
    WritePrivateProfileStringA("Install", "Folder", target.c_str(), ini.c_str());
    definition.folder = zev::FolderSource{FOLDER_INI, BASE_FOLDER_NONE, ini, "Install", "Folder"};
    RunAutomaticallyToSuccess();
}

TEST_F(Environment, FixedFolderBelowTheDriveRoot)
{
    // Only a drive path of the form "X:\..." can be split at the root.
    ASSERT_EQ(target.substr(1, 2), ":\\");
    // substr(3) strips "X:\", so "C:\a\b\" becomes "a\b\", which is resolved below the drive root.
    definition.folder = zev::FolderSource{FOLDER_FIXED, BASE_FOLDER_DRIVE_ROOT, target.substr(3), "", ""};
    RunAutomaticallyToSuccess();
}

TEST_F(Environment, RunningWindowStopsTheUpdateAtOnce)
{
    RunningProduct running(temp.path(), "サンプルエディタ - 無題");
    ASSERT_TRUE(running.WaitUntilShown());
    // The last field is 0 here, so the run is refused at once; with 1, as in
    // UpdateWaitsForTheProductToEnd, the updater waits instead.
    definition.runCheck = zev::RunCheck{RUNCHECK_WINDOW, "サンプルエディタ - 無題", "", 0};
    ExpectRefusedAsRunning();
}

TEST_F(Environment, RunningProcessStopsTheUpdateAtOnce)
{
    RunningProduct running(temp.path(), "zev e2e process product");
    ASSERT_TRUE(running.WaitUntilShown());
    // The process check names the running product's exe rather than a window title.
    definition.runCheck = zev::RunCheck{RUNCHECK_PROCESS, running.exeName(), "", 0};
    ExpectRefusedAsRunning();
}

TEST_F(Environment, UpdateWaitsForTheProductToEnd)
{
    RunningProduct running(temp.path(), "zev e2e waited product");
    ASSERT_TRUE(running.WaitUntilShown());
    definition.runCheck = zev::RunCheck{RUNCHECK_PROCESS, running.exeName(), "", 1};
    Build();
    Updater updater(exe, true);
    ASSERT_TRUE(updater.WaitForLogLine(kCheckingLine));
    EXPECT_EQ(Compare(product.OldTree(), target), "");
    // Ending the product is what lets the waiting updater go on to finish the update.
    running.Stop();
    ASSERT_TRUE(running.WaitForExit());
    ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs)) << "the update did not go on";
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

TEST_F(Environment, Version109PackageChecksDateAndSize)
{
    definition.formatVersion = 109;
    definition.verificationMode = VERIFY_DATE_SIZE;
    Build();
    // The run is not automatic, so the confirmation has to be answered before the run starts.
    Updater updater(exe, false);
    ASSERT_TRUE(updater.AnswerConfirmation(true));
    ASSERT_TRUE(updater.WaitForEnd());
    std::vector<std::string> lines = updater.LogLines();
    std::vector<std::string> expected = OpeningLines(true);
    expected.push_back("旧バージョンのファイルを確認しています[ファイル日付とサイズ]...");
    expected.push_back("　　--> [" + target + "readme.txt] ファイル日付とサイズ取得中...");
    // Only the start of the log is fixed, along with the done line at its end. The lines between
    // them are not compared.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
    EXPECT_EQ(lines.back(), kDoneLine);
    ASSERT_TRUE(updater.PressClose());
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

TEST_F(Environment, ProgramIsLaunchedAfterSuccess)
{
    // The marker program is shipped as an unchanged product file, so it is already in target when
    // the update ends.
    product.Unchanged("bin\\起動.exe", ReadFileBytes(BinaryPath("tests/launch_marker.exe")));
    definition.launchProgram = "bin\\起動.exe";
    Build();
    Updater updater(exe, true);
    ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs));
    // The program starts in the target folder and leaves a marker there.
    const std::string marker = target + "launched.txt";
    // Polls for up to 500 × 20 ms, or about ten seconds, because the launched program runs apart
    // from the updater.
    for (int i = 0; i < 500 && !PathExists(marker); ++i) Sleep(20);
    ASSERT_TRUE(PathExists(marker));
    // The marker holds the full path of the started program.
    EXPECT_EQ(ReadFileBytes(marker), MakeBytes(target + "bin\\起動.exe"));
    TreeSnapshot expected = product.Expected(definition.oldVersion, false);
    // The program may still be ending, with its own image open: read the folder once it has gone.
    TreeSnapshot actual;
    // Up to 251 attempts 40 ms apart; the error from the last attempt is rethrown.
    for (int attempt = 0;; ++attempt) {
        try {
            actual = SnapshotTree(target);
            break;
        } catch (const std::exception&) {
            if (attempt == 250) throw;
            Sleep(40);
        }
    }
    // The marker is not a product file, so it is removed before the trees are compared.
    actual.erase("launched.txt");
    EXPECT_EQ(DescribeDifference(expected, actual), "");
}

}  // namespace
