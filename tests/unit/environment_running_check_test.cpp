// Running check: a real product stand-in (tests/programs/fake_product.exe) is started, found by
// window title, class or executable name, and waited for.
#include <gtest/gtest.h>

#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "environment/running_check.h"
#include "support/file_io.h"
#include "support/os_version.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

Bytes WindowBlock(const std::string& title, const std::string& className, uint8_t wait)
{
    return Concat({{RUNCHECK_WINDOW}, StringField(title), StringField(className), {wait}});
}

Bytes ProcessBlock(const std::string& exeName, uint8_t wait) { return Concat({{RUNCHECK_PROCESS}, StringField(exeName), {wait}}); }

std::string Unique(const std::string& stem)
{
    static int counter = 0;
    return stem + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
}

// One running copy of the fake product, always ended when the test leaves it.
class FakeProduct {
public:
    FakeProduct(const std::string& exe, const std::string& title, const std::string& className, double seconds)
        : exe_(WideOf(exe)), title_(title), className_(className),
          // In UTF-16, so that the names are the same whatever the system's code page.
          command_(WideOf("\"" + exe + "\" \"" + title + "\" \"" + className + "\" " + std::to_string(seconds)))
    {
        Start();
    }
    ~FakeProduct() { Stop(); }
    // True once its window exists, so that every way of looking can see it. Now and then, on a
    // loaded X server, a new process ends before it can open its window: such a copy is started
    // again, twice at most, and each early end is printed with its exit code.
    bool WaitUntilShown()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (process_.hProcess == nullptr) return false;
            if (WaitForWindow()) return true;
            DWORD code = 0;
            GetExitCodeProcess(process_.hProcess, &code);
            std::printf("fake product ended before its window showed (exit code %lu)\n", (unsigned long)code);
            Stop();
            Start();
        }
        return false;
    }
    // The product's process outlives its window by a moment: give it that moment.
    bool HasEnded(DWORD graceMs = 0) const { return WaitForSingleObject(process_.hProcess, graceMs) == WAIT_OBJECT_0; }

private:
    void Start()
    {
        STARTUPINFOW startup;
        ZeroMemory(&startup, sizeof(startup));
        startup.cb = sizeof(startup);
        ZeroMemory(&process_, sizeof(process_));
        std::wstring command = command_;
        if (!CreateProcessW(exe_.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process_))
            ZeroMemory(&process_, sizeof(process_));
    }

    void Stop()
    {
        if (process_.hProcess == nullptr) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, 10000);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        ZeroMemory(&process_, sizeof(process_));
    }

    // True once the window exists; false when the process ended first or ten seconds passed.
    bool WaitForWindow() const
    {
        for (int i = 0; i < 500; ++i) {
            if (FindWindowW(WideOf(className_).c_str(), WideOf(title_).c_str()) != nullptr) return true;
            if (WaitForSingleObject(process_.hProcess, 20) != WAIT_TIMEOUT) return false;
        }
        return false;
    }

    std::wstring exe_;
    std::string title_;
    std::string className_;
    std::wstring command_;
    PROCESS_INFORMATION process_;
};

std::string FakeProductExe() { return BinaryPath("tests/fake_product.exe"); }

// A copy of the fake product under a name of its own, so that the process check sees only the
// copies this test starts.
std::string CopyProduct(const TempFolder& temp, const std::string& name)
{
    std::string path = temp / name;
    EXPECT_TRUE(CopyFileW(WideOf(FakeProductExe()).c_str(), WideOf(path).c_str(), FALSE)) << path;
    return path;
}

// Changes the case of single-byte letters only.
std::string AsciiCase(std::string text, bool upper)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsDBCSLeadByteEx(932, (BYTE)text[i])) {
            ++i;
            continue;
        }
        text[i] = (char)(upper ? toupper((unsigned char)text[i]) : tolower((unsigned char)text[i]));
    }
    return text;
}

DWORD ElapsedSince(DWORD start) { return timeGetTime() - start; }

typedef ResultCode (*ProcessCheck)(const char*, BYTE);

const struct {
    const char* name;
    ProcessCheck check;
} kProcessChecks[] = {
    {"Toolhelp", IsProcessRunningToolhelp},
    {"process status", IsProcessRunningProcessStatus},
};

}  // namespace

TEST(RunningWindow, FoundByTitleClassOrBoth)
{
    const std::string title = Unique("Zev product ");
    const std::string className = Unique("ZevProductClass");
    FakeProduct product(FakeProductExe(), title, className, 60);
    ASSERT_TRUE(product.WaitUntilShown());

    const struct {
        std::string title, className;
        ResultCode result;
    } cases[] = {
        {title, "", RESULT_TARGET_RUNNING},
        {"", className, RESULT_TARGET_RUNNING},  // any window of the class, whatever its title
        {title, className, RESULT_TARGET_RUNNING},
        {title, className + "x", RESULT_OK},  // both given: both must match
        {title + "x", className, RESULT_OK},
        {title + "x", "", RESULT_OK},
        {"", className + "x", RESULT_OK},
        {"", "", RESULT_OK},  // nothing to look for
    };
    for (const auto& c : cases) {
        DWORD start = timeGetTime();
        EXPECT_EQ(IsWindowRunning(c.title.c_str(), c.className.c_str(), 0), c.result)
            << "\"" << c.title << "\" / \"" << c.className << "\"";
        EXPECT_LT(ElapsedSince(start), 5000u) << "wait flag 0 never waits";
    }
}

TEST(RunningProcess, FoundByWholeExecutableNameIgnoringAsciiCase)
{
    TempFolder temp;
    const std::string stem = Unique("ZevProd");
    // "ア" is 0x83 0x41 and "ヂ" is 0x83 0x61: the same lead byte, second bytes that differ only
    // as 'A' and 'a' do.
    const std::string exeName = stem + "ア.exe";
    FakeProduct product(CopyProduct(temp, exeName), Unique("Zev process "), Unique("ZevProcessClass"), 60);
    ASSERT_TRUE(product.WaitUntilShown());

    const std::string lower = AsciiCase(exeName, false), upper = AsciiCase(exeName, true);
    ASSERT_EQ(upper.substr(upper.size() - 6), "ア.EXE");
    // A pass of the process-status variant is slow here (about half a second), so only the
    // cases that tell its comparison apart are run through it.
    const struct {
        std::string name;
        ResultCode toolhelp;
        ResultCode processStatus;  // RESULT_OK too when skipped
        bool checkProcessStatus;
    } cases[] = {
        {exeName, RESULT_TARGET_RUNNING, RESULT_TARGET_RUNNING, true},
        {lower, RESULT_TARGET_RUNNING, RESULT_TARGET_RUNNING, true},
        {upper, RESULT_TARGET_RUNNING, RESULT_TARGET_RUNNING, false},
        {stem + "ヂ.exe", RESULT_OK, RESULT_OK, true},
        {stem + "ア", RESULT_OK, RESULT_OK, true},  // the name as a whole, extension included
        {stem + "ア.exe ", RESULT_OK, RESULT_OK, false},
        {"ア.exe", RESULT_OK, RESULT_OK, false},
        {"", RESULT_OK, RESULT_OK, false},
        // Every module counts for the process-status variant: a library loaded anywhere.
        {"KERNEL32.DLL", RESULT_OK, RESULT_TARGET_RUNNING, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsProcessRunningToolhelp(c.name.c_str(), 0), c.toolhelp) << "Toolhelp \"" << c.name << "\"";
        EXPECT_EQ(IsProcessRunning(c.name.c_str(), 0), c.toolhelp) << "by OS class \"" << c.name << "\"";
        if (c.checkProcessStatus)
            EXPECT_EQ(IsProcessRunningProcessStatus(c.name.c_str(), 0), c.processStatus)
                << "process status \"" << c.name << "\"";
    }
    EXPECT_NE(GetOsClass(), 3) << "this platform takes the Toolhelp variant";
}

TEST(RunningProcess, WaitsUntilTheProductEnds)
{
    TempFolder temp;
    for (const auto& variant : kProcessChecks) {
        const std::string exeName = Unique("ZevWait") + ".exe";
        FakeProduct product(CopyProduct(temp, exeName), Unique("Zev wait "), Unique("ZevWaitClass"), 2);
        ASSERT_TRUE(product.WaitUntilShown()) << variant.name;
        DWORD start = timeGetTime();
        EXPECT_EQ(variant.check(exeName.c_str(), 1), RESULT_OK) << variant.name;
        DWORD elapsed = ElapsedSince(start);
        EXPECT_TRUE(product.HasEnded()) << variant.name;
        EXPECT_GE(elapsed, 500u) << variant.name << ": it was running when the check began";
        EXPECT_LT(elapsed, (DWORD)RUNNING_WAIT_LIMIT) << variant.name;
    }
}

class RunningCheckTest : public ::testing::Test {
protected:
    // Decodes the block as the worker does (followed by a byte that must stay unread), then runs
    // the check it describes for the product "製品ソフト".
    ResultCode Check(const Bytes& block, DWORD* consumed = nullptr)
    {
        Bytes file = block;
        file.push_back(0xEE);
        ByteSource source;
        MemorySourceInit(&source, file.data(), (uint32_t)file.size());
        PackageCursor cursor = {&source, 0};
        RunCheckBlock check;
        ResultCode result = DecodeRunCheck(&cursor, &check);
        if (result == RESULT_OK) result = CheckProductRunning(&check, "製品ソフト", recorder_.sink());
        if (consumed != nullptr) *consumed = cursor.position;
        return result;
    }

    TempFolder temp_;
    EventRecorder recorder_;
};

TEST_F(RunningCheckTest, ReadsTheBlockAndAnnouncesOnlyForWaitFlagOne)
{
    const std::string title = Unique("Zev check ");
    const std::string className = Unique("ZevCheckClass");
    const std::string exeName = Unique("ZevCheck") + ".exe";
    FakeProduct product(CopyProduct(temp_, exeName), title, className, 60);
    ASSERT_TRUE(product.WaitUntilShown());

    const struct {
        const char* what;
        Bytes block;
        ResultCode result;
        size_t announced;
    } cases[] = {
        {"no check", {RUNCHECK_NONE, 4, 'a', 'b', 'c', 'd', 1}, RESULT_OK, 0},
        {"unknown kind 3", {3, 4, 'a', 'b', 'c', 'd', 1}, RESULT_OK, 0},
        {"unknown kind 255", {0xFF, 0, 0, 1}, RESULT_OK, 0},
        {"window, nothing given, wait 1", WindowBlock("", "", 1), RESULT_OK, 1},
        {"window running, wait 0", WindowBlock(title, className, 0), RESULT_TARGET_RUNNING, 0},
        {"window absent, wait 1", WindowBlock(title + "x", "", 1), RESULT_OK, 1},
        {"window absent, wait 2", WindowBlock(title + "x", "", 2), RESULT_OK, 0},
        {"process running, wait 0", ProcessBlock(exeName, 0), RESULT_TARGET_RUNNING, 0},
        {"process absent, wait 1", ProcessBlock("x" + exeName, 1), RESULT_OK, 1},
        {"process absent, wait 7", ProcessBlock("x" + exeName, 7), RESULT_OK, 0},
    };
    for (const auto& c : cases) {
        recorder_.Clear();
        DWORD consumed = 0;
        EXPECT_EQ(Check(c.block, &consumed), c.result) << c.what;
        bool known = c.block[0] == RUNCHECK_WINDOW || c.block[0] == RUNCHECK_PROCESS;
        EXPECT_EQ(consumed, known ? c.block.size() : 1u) << c.what;
        EXPECT_EQ(recorder_.events().size(), c.announced) << c.what;
        for (const std::string& text : recorder_.Texts(EV_CHECKING_RUNNING)) EXPECT_EQ(text, "製品ソフト");
    }
}

TEST_F(RunningCheckTest, ShortBlockIsAReadErrorBeforeAnyLook)
{
    const Bytes blocks[] = {
        {},
        {RUNCHECK_WINDOW},
        {RUNCHECK_WINDOW, 5, 'T', 'i'},
        Concat({{RUNCHECK_WINDOW}, StringField("Title"), StringField("Class")}),
        Concat({{RUNCHECK_PROCESS}, StringField("a.exe")}),
    };
    for (const Bytes& block : blocks) {
        ByteSource source;
        MemorySourceInit(&source, block.data(), (uint32_t)block.size());
        PackageCursor cursor = {&source, 0};
        RunCheckBlock check;
        recorder_.Clear();
        EXPECT_EQ(DecodeRunCheck(&cursor, &check), ERR_PACKAGE_READ) << block.size() << " bytes";
        EXPECT_TRUE(recorder_.events().empty());
    }
}

TEST_F(RunningCheckTest, WaitFlagOneWaitsForTheWindowToClose)
{
    const std::string title = Unique("Zev closing ");
    FakeProduct product(FakeProductExe(), title, Unique("ZevClosingClass"), 3);
    ASSERT_TRUE(product.WaitUntilShown());
    DWORD start = timeGetTime();
    EXPECT_EQ(Check(WindowBlock(title, "", 1)), RESULT_OK);
    DWORD elapsed = ElapsedSince(start);
    EXPECT_TRUE(product.HasEnded(5000));
    EXPECT_GE(elapsed, 1000u) << "it was running when the check began";
    EXPECT_LT(elapsed, 20000u);
    EXPECT_EQ(recorder_.Count(EV_CHECKING_RUNNING), 1u);
}

// The one slow test: a product that stays refuses the update once the whole limit has passed.
TEST_F(RunningCheckTest, RefusesWhenStillRunningAtTheLimit)
{
    const std::string className = Unique("ZevStayingClass");
    FakeProduct product(FakeProductExe(), Unique("Zev staying "), className, 120);
    ASSERT_TRUE(product.WaitUntilShown());
    DWORD start = timeGetTime();
    EXPECT_EQ(Check(WindowBlock("", className, 2)), RESULT_TARGET_RUNNING);
    DWORD elapsed = ElapsedSince(start);
    EXPECT_GE(elapsed, (DWORD)RUNNING_WAIT_LIMIT);
    EXPECT_LT(elapsed, (DWORD)RUNNING_WAIT_LIMIT + 10000u);
    EXPECT_FALSE(product.HasEnded());
    EXPECT_TRUE(recorder_.events().empty()) << "only wait flag 1 announces the check";
}
