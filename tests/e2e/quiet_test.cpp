// Unattended runs (/quiet): no window at any moment, an exit code for every outcome, the folder as
// before after any failure; the log file (/log=) with and without /quiet; and the automatic-mode
// switch as it always was.
#include "tests/e2e/driver.h"

#include <algorithm>
#include <map>
#include <memory>

using namespace e2e;
using namespace zevtest;

namespace {

const char* const kPasswordVariable = "ZEV_PASSWORD";
const char* const kRenameLine = "[エラー] 旧バージョンのファイルのリネームに失敗しました.";

// What a quiet run left behind: its exit code, and every top-level window its process had at any
// moment of the run (class name, marked when visible).
struct QuietOutcome {
    DWORD exitCode = STILL_ACTIVE;
    std::vector<std::string> windows;
};

QuietOutcome RunQuiet(const std::string& exe, const std::string& commandTail)
{
    QuietOutcome outcome;
    Process process(exe, commandTail);
    std::map<HWND, std::string> seen;  // a window is created hidden and shown later: it is watched throughout
    for (DWORD start = GetTickCount(); process.Running() && GetTickCount() - start < kTimeoutMs; Sleep(1)) {
        for (HWND window : TopLevelWindows(process.id())) {
            std::string& shown = seen[window];
            if (shown.empty()) shown = ClassOf(window);
            if (IsWindowVisible(window) && shown.find(" (visible)") == std::string::npos) shown += " (visible)";
        }
    }
    EXPECT_TRUE(process.WaitForExit(0)) << "the quiet run did not end";
    outcome.exitCode = process.ExitCode();
    for (const auto& [window, shown] : seen) outcome.windows.push_back(shown);
    return outcome;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string ReadText(const std::string& path)
{
    Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string LastLine(const std::string& path)
{
    std::vector<std::string> lines = SplitLines(ReadText(path));
    return lines.empty() ? std::string() : lines.back();
}

std::string ResultLine(int code, const std::string& text) { return "結果コード " + std::to_string(code) + ": " + text; }

class Quiet : public Scenario {
protected:
    void SetUp() override
    {
        FillSampleProduct(product);
        SetEnvironmentVariableA(kPasswordVariable, nullptr);
    }
    void TearDown() override { SetEnvironmentVariableA(kPasswordVariable, nullptr); }

    void ProtectWith(const std::string& password)
    {
        definition.passwordFlag = 1;
        definition.passwordDigest = zev::Md5Of(password);
    }
    std::string LogText() const { return ReadText(logPath); }
    // The old version again, for another run of the same update.
    void RestoreOldTree()
    {
        RemoveTree(target);
        CreateDirectoryA(target.c_str(), nullptr);
        product.WriteOld(target);
    }
    // The log of a run that meets the user's file in use at the second addition.
    std::vector<std::string> LockedRunLog() const
    {
        std::vector<std::string> lines = OpeningLines(true);
        lines.push_back(kVerifyMd5Line);
        for (const zev::UpdateEntry& entry : definition.updates) lines.push_back(VerifyMd5Line(target + entry.name));
        for (const zev::DeleteEntry& entry : definition.deletes) lines.push_back(VerifyMd5Line(target + entry.name));
        for (const zev::UpdateEntry& entry : definition.updates) lines.push_back(UpdatingLine(target + entry.name));
        lines.push_back(AddingLine(target + definition.adds[0].name));
        for (const char* line : {kRenameLine, kClosingErrorLine, kRollbackBeginLine, kRollbackEndLine})
            lines.push_back(line);
        lines.push_back(ResultLine(8, "ファイルの読み書きに失敗しました"));
        return lines;
    }

    std::string logPath = temp.path() + "更新 ログ.txt";
};

TEST_F(Quiet, UpdatesDeletesBackupsAndShowsNoWindow)
{
    Build();
    QuietOutcome outcome = RunQuiet(exe, "/quiet");
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(outcome.windows, std::vector<std::string>());
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");

    // The watch would have seen the dialog of the same run in automatic mode.
    RestoreOldTree();
    outcome = RunQuiet(exe, "-f");
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_NE(std::find(outcome.windows.begin(), outcome.windows.end(), "#32770 (visible)"), outcome.windows.end());
}

// Every question the package asks is answered without a window: the password from the
// environment, the folder from the command line, the documents not shown.
TEST_F(Quiet, QuestionsAreAnsweredWithoutAWindow)
{
    ProtectWith("ひみつ-Pass1");
    definition.folder = zev::FolderSource();  // FOLDER_ASK
    definition.documentBefore = "更新前のお知らせ";
    definition.documentAfter = "更新後のお知らせ";
    Build();
    SetEnvironmentVariableW(L"ZEV_PASSWORD", WideOf("ひみつ-Pass1").c_str());
    // Typed with its trailing backslash, as the folder dialog accepts it.
    // The closing quote follows a doubled backslash, so that it stays a quote.
    QuietOutcome outcome = RunQuiet(exe, "x --QUIET \"/folder=" + target + "\\\" \"/log=" + logPath + "\"");
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(outcome.windows, std::vector<std::string>());
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
    EXPECT_EQ(LastLine(logPath), ResultLine(0, "正常に終了しました")) << LogText();
}

// The password is taken whole up to the 259 bytes the password dialog takes, and refused beyond
// (rather than cut to a prefix that might match).
TEST_F(Quiet, PasswordAtTheLimit)
{
    const std::string password(259, 'p');
    ProtectWith(password);
    Build();
    SetEnvironmentVariableA(kPasswordVariable, (password + "p").c_str());
    EXPECT_EQ(RunQuiet(exe, "/quiet").exitCode, 3u);
    EXPECT_EQ(Compare(product.OldTree(), target), "");
    SetEnvironmentVariableA(kPasswordVariable, password.c_str());
    EXPECT_EQ(RunQuiet(exe, "/quiet").exitCode, 0u);
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

TEST_F(Quiet, LogHoldsEveryLineOfASuccessThenTheResult)
{
    Build();
    QuietOutcome outcome = RunQuiet(exe, "/Quiet /log=\"" + logPath + "\"");
    EXPECT_EQ(outcome.exitCode, 0u);
    std::vector<std::string> expected = OpeningLines(true);
    for (const std::string& line : ApplyLines()) expected.push_back(line);
    expected.push_back(kDoneLine);
    expected.push_back(ResultLine(0, "正常に終了しました"));
    EXPECT_EQ(LogText(), Joined(expected));
}

TEST_F(Quiet, LogThatCannotBeWrittenStopsNothingAndHasItsOwnCode)
{
    Build();
    EXPECT_EQ(RunQuiet(exe, "/quiet \"/log=" + temp.path() + "ない\\log.txt\"").exitCode, 9u);
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

TEST_F(Quiet, FailureOutranksAnUnwritableLog)
{
    Build();
    WriteFileText(target + "data\\設定.ini", "[表示]\r\n文字=12\r\n");
    const TreeSnapshot before = SnapshotTree(target);
    // A folder is no log file.
    EXPECT_EQ(RunQuiet(exe, "/quiet \"/log=" + target.substr(0, target.size() - 1) + "\"").exitCode, 6u);
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
}

TEST_F(Quiet, ProgramIsStartedOnlyWithLaunch)
{
    product.Unchanged("bin\\起動.exe", ReadFileBytes(BinaryPath("tests/launch_marker.exe")));
    definition.launchProgram = "bin\\起動.exe";
    Build();
    const std::string marker = target + "launched.txt";
    EXPECT_EQ(RunQuiet(exe, "/quiet").exitCode, 0u);
    Sleep(1000);  // a program started by the run would have left its marker by now
    EXPECT_FALSE(PathExists(marker));

    RestoreOldTree();
    EXPECT_EQ(RunQuiet(exe, "/quiet /launch").exitCode, 0u);
    for (int i = 0; i < 500 && !PathExists(marker); ++i) Sleep(20);
    EXPECT_TRUE(PathExists(marker));
}

TEST_F(Quiet, WaitsForTheProductToEndWhenThePackageSaysSo)
{
    RunningProduct running(temp.path(), "zev e2e quiet waited product");
    ASSERT_TRUE(running.WaitUntilShown());
    definition.runCheck = zev::RunCheck{RUNCHECK_PROCESS, running.exeName(), "", 1};
    Build();
    Process process(exe, "/quiet \"/log=" + logPath + "\"");
    // The log is written as the run goes: the waiting line is there while it waits.
    const std::string waiting =
        "「サンプルエディタ」が起動しているかチェックしています. 起動している場合はここで終了してください...\r\n";
    bool seen = false;
    for (DWORD start = GetTickCount(); !seen && GetTickCount() - start < kTimeoutMs; Sleep(20))
        seen = PathExists(logPath) && LogText().find(waiting) != std::string::npos;
    ASSERT_TRUE(seen);
    EXPECT_TRUE(process.Running());
    running.Stop();
    ASSERT_TRUE(process.WaitForExit(kTimeoutMs));
    EXPECT_EQ(process.ExitCode(), 0u);
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

// ---- Failures: each has its exit code, and the folder is byte-identical to before.

enum class Trouble {
    CorruptPackage,   // one byte of the package changed
    OtherVersion,     // an old file is not the one the package was made for
    ProductRunning,   // the product's window is open and the package refuses at once
    WrongPassword,    // the environment holds another password
    MissingPassword,  // the environment holds none
    FolderNotGiven,   // the package asks for the folder, and no /folder= answers
    FolderNotFound,   // /folder= names a folder that does not exist
    FolderTooLong,    // /folder= is longer than any path the folder dialog takes
    LockedMidUpdate,  // a file in use stands where a new file goes, found after files were updated
};

struct FailureCase {
    const char* name;
    Trouble trouble;
    int exitCode;
    const char* resultText;
};

const FailureCase kFailures[] = {
    {"CorruptPackage", Trouble::CorruptPackage, 2, "差分ファイルが壊れているか読み込めません"},
    {"OtherVersion", Trouble::OtherVersion, 6, "旧バージョンのファイルが存在しないか異なります"},
    {"ProductRunning", Trouble::ProductRunning, 5, "製品が動作中です"},
    {"WrongPassword", Trouble::WrongPassword, 3, "パスワードが指定されていないか一致しません"},
    {"MissingPassword", Trouble::MissingPassword, 3, "パスワードが指定されていないか一致しません"},
    {"FolderNotGiven", Trouble::FolderNotGiven, 4, "差分を適用するフォルダが見つかりません"},
    {"FolderNotFound", Trouble::FolderNotFound, 4, "差分を適用するフォルダが見つかりません"},
    {"FolderTooLong", Trouble::FolderTooLong, 4, "差分を適用するフォルダが見つかりません"},
    {"LockedMidUpdate", Trouble::LockedMidUpdate, 8, "ファイルの読み書きに失敗しました"},
};

class QuietFailure : public Quiet, public ::testing::WithParamInterface<FailureCase> {
protected:
    // Writes the old tree and the exe with the trouble in place; returns the extra arguments.
    std::string Prepare()
    {
        switch (GetParam().trouble) {
        case Trouble::CorruptPackage: {
            product.WriteOld(target);
            product.FillTables(definition);
            Bytes package = zev::WritePackage(definition);
            package[package.size() / 3] ^= 0x20;
            WriteUpdateExe(exe, package);
            return "";
        }
        case Trouble::OtherVersion:
            Build();
            WriteFileText(target + "bin\\engine.dll", "a build of another version");
            return "";
        case Trouble::ProductRunning:
            running = std::make_unique<RunningProduct>(temp.path(), "サンプルエディタ - 無題");
            EXPECT_TRUE(running->WaitUntilShown());
            definition.runCheck = zev::RunCheck{RUNCHECK_WINDOW, "サンプルエディタ - 無題", "", 0};
            Build();
            return "";
        case Trouble::WrongPassword:
            ProtectWith("ひみつ");
            Build();
            SetEnvironmentVariableW(L"ZEV_PASSWORD", WideOf("ひみつ ").c_str());
            return "";
        case Trouble::MissingPassword:
            ProtectWith("");
            Build();
            return "";
        case Trouble::FolderNotGiven:
            definition.folder = zev::FolderSource();
            Build();
            return "/folder=";
        case Trouble::FolderNotFound:
            definition.folder = zev::FolderSource();
            Build();
            return "\"/folder=" + temp.path() + "ない\"";
        case Trouble::FolderTooLong:
            definition.folder = zev::FolderSource();
            Build();
        {
            // The real folder, named through enough ".\" to pass the 259 bytes of a path.
            std::string path = temp.path();
            while (path.size() < 300) path += ".\\";
            return "\"/folder=" + path + "製品\"";
        }
        case Trouble::LockedMidUpdate:
            Build();
            WriteFileText(target + "bin\\plugin.dat", "the user's own file");
            return "";
        }
        return "";
    }

    std::unique_ptr<RunningProduct> running;
};

TEST_P(QuietFailure, HasItsExitCodeAndLeavesTheFolderAsBefore)
{
    const FailureCase& c = GetParam();
    std::string extra = Prepare();
    const TreeSnapshot before = SnapshotTree(target);
    std::unique_ptr<Process> locker;
    if (c.trouble == Trouble::LockedMidUpdate) {
        const std::string locked = target + "bin\\plugin.dat";
        locker = std::make_unique<Process>(BinaryPath("tests/lock_file.exe"), "\"" + locked + "\"");
        ASSERT_TRUE(WaitUntilLocked(locked, *locker));
    }

    QuietOutcome outcome = RunQuiet(exe, "/quiet " + extra + " \"/log=" + logPath + "\"");
    EXPECT_EQ(outcome.exitCode, (DWORD)c.exitCode);
    EXPECT_EQ(outcome.windows, std::vector<std::string>());
    EXPECT_EQ(LastLine(logPath), ResultLine(c.exitCode, c.resultText));
    // One failure's log in full: the rollback of what was changed before the file in use was met.
    if (c.trouble == Trouble::LockedMidUpdate) EXPECT_EQ(LogText(), Joined(LockedRunLog()));

    locker.reset();  // the lock ends before the folder is read back
    running.reset();
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
}

INSTANTIATE_TEST_SUITE_P(Quiet, QuietFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- Without /quiet: the log file follows the dialog's log, and the exit code stays 0.

TEST_F(Quiet, DialogLogIsCopiedToTheFileAndTheExitCodeStaysZero)
{
    Build();
    WriteFileText(target + "data\\設定.ini", "[表示]\r\n文字=12\r\n");
    Updater updater(exe, ("-f \"/log=" + logPath + "\"").c_str());
    ASSERT_TRUE(updater.WaitForEnd());
    std::vector<std::string> shown = updater.LogLines();
    ASSERT_TRUE(updater.PressClose());
    EXPECT_EQ(updater.process().ExitCode(), 0u);
    shown.push_back(ResultLine(6, "旧バージョンのファイルが存在しないか異なります"));
    EXPECT_EQ(LogText(), Joined(shown));
}

// The first argument alone switches automatic mode on, as it always did; no other spelling does,
// and none of them makes a run quiet or gives it an exit code.
TEST_F(Quiet, AutomaticModeSwitchIsUnchanged)
{
    Build();
    for (const char* tail : {"/f", "--f", "x -F", "/quiet2"}) {
        Updater updater(exe, tail);
        ASSERT_TRUE(updater.AnswerConfirmation(false)) << tail << ": no confirmation asked";
        ASSERT_TRUE(updater.WaitForEnd()) << tail;
        EXPECT_EQ(updater.LogLines().back(), kCancelledLine) << tail;
        ASSERT_TRUE(updater.PressClose()) << tail;
        EXPECT_EQ(updater.process().ExitCode(), 0u) << tail;
    }
    for (const char* tail : {"-f", "-Fast /x"}) {
        RestoreOldTree();
        Updater updater(exe, tail);
        ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs)) << tail << ": the dialog did not close by itself";
        EXPECT_EQ(updater.process().ExitCode(), 0u) << tail;
        EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "") << tail;
    }
}

}  // namespace
