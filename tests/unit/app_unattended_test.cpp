// The pieces of an unattended run: the command-line words, the exit codes and the log file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app/lifecycle.h"
#include "app/log_file.h"
#include "support/file_io.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

// Prepends a program name so the test words start at index 1, as in a real argv. The pointers
// alias the caller's strings, so the vector is only usable while those strings live. The
// const_cast only adapts the type and does not make the literals writable.
std::vector<char*> Argv(std::vector<const char*> args)
{
    args.insert(args.begin(), "zev.exe");
    std::vector<char*> argv;
    for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
    return argv;
}

// The words as the system splits the wide command line; they live as long as the last parse.
CommandLine Parse(const std::vector<const char*>& args)
{
    // The vector is static so the wide words outlive the call, because the returned CommandLine's
    // path fields are read as wide strings after Parse returns. Clearing it on each call means a
    // CommandLine from an earlier Parse must not be read after the next one.
    static std::vector<std::wstring> words;
    words.clear();
    for (const char* arg : Argv(args)) words.push_back(WideOf(arg));
    std::vector<WCHAR*> argv;
    // &word[0] gives a writable WCHAR* into each string. words is not resized after this loop, so
    // these pointers stay valid for the parse.
    for (std::wstring& word : words) argv.push_back(&word[0]);
    CommandLine options;
    ParseCommandLine((int)argv.size(), argv.data(), &options);
    return options;
}

// Each word is quoted in failure messages so trailing spaces show. For example, {"/quiet "} prints
// as ` "/quiet "`.
std::string Shown(const std::vector<const char*>& args)
{
    std::string shown;
    for (const char* arg : args) shown += std::string(" \"") + arg + "\"";
    return shown;
}

// A word counts only when it equals a known spelling in full, ignoring case. A trailing space, a
// longer word, a single dash, an abbreviation or an "=value" suffix all fail. Automatic mode comes
// separately from ParseAutoMode over the narrow argv: "-f/quiet" sets mode 1 yet is not read as
// quiet.
TEST(ParseCommandLine, WordsCountWholeInAnyCaseAnywhere)
{
    struct Case { std::vector<const char*> args; LONG autoMode; BOOL quiet, launch; };
    const Case cases[] = {
        {{}, 0, FALSE, FALSE},
        {{"/quiet"}, 0, TRUE, FALSE},
        {{"--QUIET"}, 0, TRUE, FALSE},
        {{"-f", "/Quiet"}, 1, TRUE, FALSE},
        {{"x", "y", "--quiet", "/LAUNCH"}, 0, TRUE, TRUE},
        {{"/quiet "}, 0, FALSE, FALSE},
        {{"/quieter"}, 0, FALSE, FALSE},
        {{"-quiet"}, 0, FALSE, FALSE},
        {{"/q"}, 0, FALSE, FALSE},
        {{"-f/quiet"}, 1, FALSE, FALSE},
        {{"/launch=yes"}, 0, FALSE, FALSE},
        // The first argument alone still decides automatic mode, whatever follows it.
        {{"/quiet", "-F"}, 0, TRUE, FALSE},
        {{"-Fast", "/quiet"}, 1, TRUE, FALSE},
    };
    for (const Case& c : cases) {
        CommandLine options = Parse(c.args);
        std::vector<char*> argv = Argv(c.args);
        EXPECT_EQ(ParseAutoMode((int)argv.size(), argv.data()), c.autoMode) << Shown(c.args);
        EXPECT_EQ(options.quiet, c.quiet) << Shown(c.args);
        EXPECT_EQ(options.launch, c.launch) << Shown(c.args);
        // None of these words carries a path, so both path fields must stay null.
        EXPECT_EQ(options.logPath, nullptr) << Shown(c.args);
        EXPECT_EQ(options.folder, nullptr) << Shown(c.args);
    }
}

TEST(ParseCommandLine, PathsFollowTheirWordAndTheLastOneCounts)
{
    // The Japanese text and the space must survive the wide split intact. The bare "/log" at the
    // end has no "=", so it leaves the earlier path in place.
    CommandLine options = Parse({"/LOG=C:\\logs\\更新 ログ.txt", "/Folder=D:\\製品\\", "/log"});
    EXPECT_STREQ(options.logPath, L"C:\\logs\\更新 ログ.txt");
    EXPECT_STREQ(options.folder, L"D:\\製品\\");

    // "/folder=b" replaces "a". "--log=c" and "/logfile=d" are not log words, so the empty path
    // from "/log=" stands.
    options = Parse({"/folder=a", "/log=", "/folder=b", "--log=c", "/logfile=d"});
    EXPECT_STREQ(options.folder, L"b");
    EXPECT_STREQ(options.logPath, L"") << "an empty path is a log that cannot be written, not none";
}

// The words of the running process, as start-up reads them: the system's wide split on NT.
TEST(ParseCommandLine, WideArgumentsAreTheSystemsSplit)
{
    // The returned count must equal __argc. Each wide word converted back must equal the narrow
    // one. The array is handed back through FreeWideArguments.
    int count = 0;
    WCHAR** arguments = GetWideArguments(__argc, __argv, &count);
    ASSERT_NE(arguments, nullptr);
    ASSERT_EQ(count, __argc);
    for (int index = 0; index < count; ++index) EXPECT_EQ(TextOf(arguments[index]), __argv[index]) << index;
    FreeWideArguments(arguments);
}

// The numbers are those the README documents: scripts test for them.
TEST(ExitCodes, EveryResultHasItsDocumentedCode)
{
    // Many results share one code: every package fault maps to 2, and RESULT_ALREADY_NEW maps to 0
    // like RESULT_OK. The last two rows check that a raw value and one past ERR_LAST both fall to
    // 1. Results print in hex on failure.
    struct Case { ResultCode result; int code; };
    const Case cases[] = {
        {RESULT_OK, 0},
        {RESULT_CANCELLED, 7},
        {RESULT_TARGET_RUNNING, 5},
        {RESULT_PASSWORD_REFUSED, 3},
        {ERR_PACKAGE_OPEN, 2},
        {ERR_PACKAGE_READ, 2},
        {ERR_NOT_PACKAGE, 2},
        {ERR_PACKAGE_VERSION, 2},
        {ERR_OLD_MISSING, 6},
        {ERR_OLD_OPEN, 8},
        {ERR_OLD_READ, 8},
        {ERR_TARGET_FOLDER, 4},
        {ERR_OLD_MD5_MISMATCH, 6},
        {ERR_OLD_DATE_SIZE_MISMATCH, 6},
        {ERR_RENAME, 8},
        {ERR_NEW_OPEN, 8},
        {ERR_WRITE, 8},
        {ERR_BAD_DIFF, 2},
        {ERR_DIFF_VERSION, 2},
        {ERR_TAMPERED, 2},
        {ERR_PROCESS_LIST, 1},
        {RESULT_ALREADY_NEW, 0},
        {ERR_NO_OLD_VERSION, 6},
        {5, 1},
        {ERR_LAST + 1, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ExitCodeOf(c.result), c.code) << std::hex << c.result;
    // These two codes have no ResultCode row above, so their numbers are pinned directly.
    EXPECT_EQ(EXIT_PASSWORD, 3);
    EXPECT_EQ(EXIT_LOG, 9);
    // Each code has a text of its own; one outside the table reads as the catch-all.
    std::set<std::string> texts;
    // A set keeps only distinct texts, so ten codes giving ten entries proves no two codes share a
    // text.
    for (int code = 0; code <= 9; ++code) texts.insert(ExitCodeText(code));
    EXPECT_EQ(texts.size(), 10u);
    EXPECT_STREQ(ExitCodeText(10), ExitCodeText(EXIT_OTHER));
}

TEST(ExitCodes, AFailedLogCountsOnlyWhenNothingElseFailed)
{
    // The second argument is whether the log succeeded. Only EXIT_OK is turned into EXIT_LOG (9)
    // by a failed log; any other code passes through unchanged.
    EXPECT_EQ(QuietExitCode(EXIT_OK, TRUE), EXIT_OK);
    EXPECT_EQ(QuietExitCode(EXIT_OK, FALSE), EXIT_LOG);
    EXPECT_EQ(QuietExitCode(EXIT_OLD_FILES, FALSE), EXIT_OLD_FILES);
    EXPECT_EQ(QuietExitCode(EXIT_CANCELLED, TRUE), EXIT_CANCELLED);
}

// Each test gets its own temporary folder. The Japanese file name makes every open go through the
// wide path.
class RunLogTest : public ::testing::Test {
protected:
    TempFolder temp;
    std::string path = temp / "更新ログ.txt";
};

TEST_F(RunLogTest, EveryLineEndsInCrLfAndTheLastNamesTheCode)
{
    // The old file is longer than everything written next. If RunLogOpen did not truncate, its
    // tail would remain after the new lines and the byte comparison would fail.
    WriteFileText(path, "an older log that is replaced, longer than the new one............................");
    RunLog log;
    RunLogOpen(&log, WideOf(path).c_str());
    ASSERT_FALSE(log.failed);
    RunLogWrite(&log, "差分ファイル [C:\\ソフト\\update.exe]\r\n");
    RunLogWrite(&log, "two lines\r\nin one text\r\n");
    // A bare LF and a bare CR each become CRLF, while an existing CRLF is not doubled.
    RunLogWrite(&log, "a title with\na bare LF and\ra bare CR\r\n");
    // A null log must be ignored rather than dereferenced.
    RunLogWrite(nullptr, "nowhere\r\n");
    // Close appends one line with the code and its text, then returns TRUE because every write
    // succeeded.
    EXPECT_TRUE(RunLogClose(&log, EXIT_TARGET_FOLDER));
    EXPECT_EQ(ReadFileBytes(path), MakeBytes("差分ファイル [C:\\ソフト\\update.exe]\r\n"
                                             "two lines\r\nin one text\r\n"
                                             "a title with\r\na bare LF and\r\na bare CR\r\n"
                                             "結果コード 4: 差分を適用するフォルダが見つかりません\r\n"));
}

TEST_F(RunLogTest, LongTextsAreWrittenWhole)
{
    // Longer than the writer's chunk, with line ends falling on the chunk's edge.
    std::string text;
    // Each line grows by one byte when LF becomes CRLF. That growth shifts later line ends across
    // the writer's chunk boundaries, so a chunk that split a line end or dropped bytes would show.
    for (int i = 0; i < 300; ++i) text += "行\n";
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "行\r\n";
    RunLog log;
    RunLogOpen(&log, WideOf(path).c_str());
    RunLogWrite(&log, text.c_str());
    EXPECT_TRUE(RunLogClose(&log, EXIT_OK));
    EXPECT_EQ(ReadFileBytes(path), MakeBytes(expected + "結果コード 0: 正常に終了しました\r\n"));
}

TEST_F(RunLogTest, LogThatCannotBeMadeIsReportedAndWritesNothing)
{
    // Three ways to fail are tried: a parent folder that does not exist, a folder standing in the
    // file's place, and an empty path.
    CreateDirectoryA(path.c_str(), nullptr);  // a folder stands where the file should be
    for (const std::string& unwritable : {temp / "ない\\log.txt", path, std::string()}) {
        RunLog log;
        RunLogOpen(&log, WideOf(unwritable).c_str());
        EXPECT_TRUE(log.failed) << unwritable;
        RunLogWrite(&log, "line\r\n");
        // After a failed open, writes do nothing and close returns FALSE without appending a
        // result line.
        EXPECT_FALSE(RunLogClose(&log, EXIT_OK)) << unwritable;
    }
    // Opening the log must not create missing parent folders.
    EXPECT_FALSE(PathExists(temp / "ない"));
}

TEST_F(RunLogTest, NothingIsWrittenAfterAFailedWrite)
{
    RunLog log;
    RunLogOpen(&log, WideOf(path).c_str());
    RunLogWrite(&log, "first\r\n");
    // As a full disk would: the next write fails.
    CloseHandle(log.file);
    log.file = OpenForRead(path.c_str(), FILE_SHARE_READ);
    RunLogWrite(&log, "refused\r\n");
    EXPECT_TRUE(log.failed);
    // The first failure closes the handle and marks it invalid. The later write and the close then
    // add nothing, so only "first" remains.
    EXPECT_EQ(log.file, INVALID_HANDLE_VALUE);
    RunLogWrite(&log, "later\r\n");
    EXPECT_FALSE(RunLogClose(&log, EXIT_OK));
    EXPECT_EQ(ReadFileBytes(path), MakeBytes("first\r\n"));
}

}  // namespace
