// The apply worker run on the test thread against real package files: the order of its events,
// total progress, where it stops, and the final event it posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/apply_worker.h"
#include "app/update_run.h"
#include "authoring/lib/compact_encoder.h"
#include "engine/rollback.h"
#include "support/folder_journal.h"
#include "support/progress_filter.h"
#include "support/restore_journal.h"
#include "tests/helpers/test_support.h"
#include "tests/helpers/worker_prompts.h"

using namespace zevtest;

namespace {

const uint64_t kNewTime = 0x01D5000012345678ull;

// Bytes no record against an empty file makes small: what a real DLL looks like to a coder.
zev::Bytes Noise(size_t size, uint32_t seed)
{
    zev::Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = uint8_t(seed >> 16);
    }
    return out;
}

// The events the worker sends itself, plus the final one; the operations' own events are left out.
bool IsWorkerEvent(UINT code)
{
    switch (code) {
    case EV_CHECKING_INTEGRITY:
    case EV_SET_CAPTION:
    case EV_SET_TITLE:
    case EV_SHOW_COPYRIGHT:
    case EV_TARGET_FOLDER:
    case EV_READING_INFO:
    case EV_VERIFY_MD5_BEGIN:
    case EV_TOTAL_PROGRESS:
    case EV_DONE:
    case EV_FAILED:
    case EV_CANCELLED:
    case EV_TARGET_RUNNING:
        return true;
    default:
        return false;
    }
}

// The run's clock: a run that takes an interval between any two values, so that every change
// reaches the front end, or one so fast that no time passes at all.
uint32_t g_now = 0;
uint32_t SlowClock() { return g_now += PROGRESS_INTERVAL_MS; }
uint32_t FrozenClock() { return g_now; }

const int kProgressLiterals = 3000;

class ApplyWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitAppState(&app);
        app.autoMode = 1;
        prompts.prompts = {ConfirmUnexpected, PasswordUnexpected, FolderUnexpected, RecordDocument, &prompts};
        setup = {&app, recorder.sink(), &prompts.prompts};
        definition.title = "Tool";
        definition.oldVersion = "1.0";
        definition.newVersion = "2.0";
        definition.copyright = "(c) Tool";
        definition.folder.kind = FOLDER_FIXED;
        definition.folder.index = BASE_FOLDER_NONE;
        definition.folder.path = target.path();
    }
    void TearDown() override
    {
        if (run.app != nullptr) RunEnd(&run, FALSE);
        DestroyAppState(&app);
    }

    void AddUpdate(const std::string& name, const std::string& oldText, const std::string& newText,
                   bool corrupt = false)
    {
        WriteFileText(target / name, oldText);
        zev::UpdateEntry entry;
        entry.name = name;
        entry.fingerprint = zev::Md5Of(oldText);
        entry.lastWriteTime = kNewTime;
        entry.record = zev::WriteDiffRecord(256, {zev::LiteralRange(MakeBytes(newText)), zev::EndOp()},
                                            DIFF_MAX_VERSION, corrupt ? "ZEX " : DIFF_MAGIC);
        definition.updates.push_back(entry);
    }
    void AddNew(const std::string& name, const std::string& text)
    {
        definition.adds.push_back(zev::AddEntry{name, kNewTime, MakeBytes(text)});
    }
    void AddDelete(const std::string& name, const std::string& oldText)
    {
        WriteFileText(target / name, oldText);
        definition.deletes.push_back(zev::DeleteEntry{name, zev::Md5Of(oldText)});
    }
    void AddEntries(int updates, int adds, int deletes)
    {
        for (int i = 0; i < updates; ++i)
            AddUpdate("u" + std::to_string(i) + ".txt", "old " + std::to_string(i), "new " + std::to_string(i));
        for (int i = 0; i < adds; ++i) AddNew("a" + std::to_string(i) + ".txt", "added " + std::to_string(i));
        for (int i = 0; i < deletes; ++i) AddDelete("d" + std::to_string(i) + ".txt", "obsolete " + std::to_string(i));
    }

    // Writes the package behind a stand-in stub image and runs the worker to its end.
    void RunWorker(const zev::Bytes& package)
    {
        PackageFile file(work / "update.exe", package);
        lstrcpyA(app.modulePath, file.path().c_str());
        lstrcpyW(app.modulePathWide, WideOf(file.path()).c_str());
        RunOnModule();
    }
    void RunWorker() { RunWorker(zev::WritePackage(definition)); }
    void RunOnModule()
    {
        size_t busyBefore = BusyHeapBlocks(app.heap);
        size_t before = recorder.events().size();
        EXPECT_EQ(ApplyWorker(&setup), 0u);
        size_t posted = 0;
        for (size_t i = before; i < recorder.events().size(); ++i) posted += recorder.events()[i].posted;
        ASSERT_EQ(posted, 1u) << "exactly one final event is posted";
        EXPECT_TRUE(recorder.events().back().posted) << "as the worker's last act";
        EXPECT_EQ(BusyHeapBlocks(app.heap), busyBefore) << "every entry and document is freed";
    }

    std::vector<UINT> WorkerEvents() const
    {
        std::vector<UINT> codes;
        for (const RecordedEvent& e : recorder.events())
            if (IsWorkerEvent(e.code)) codes.push_back(e.code);
        return codes;
    }
    const RecordedEvent& FinalEvent() const { return recorder.events().back(); }
    // The worker then reports to a run, and the recorder gets what the run passes on to a front
    // end, paced by clock.
    void ThroughRun(uint32_t (*clock)())
    {
        RunInit(&run, &app, nullptr);
        run.clock = clock;
        RunTransport transport = {RecordDelivered, RecordPosted, FALSE, &recorder};
        RunView view = {};
        RunBegin(&run, &transport, &view, &prompts.prompts);
        setup = run.setup;
    }
    static void RecordDelivered(void* context, EventCode code, intptr_t value)
    {
        ((EventRecorder*)context)->Record(code, value);
    }
    static void RecordPosted(void* context, EventCode code, intptr_t value)
    {
        ((EventRecorder*)context)->Record(code, value, true);
    }
    zev::Bytes AddProgressEntries();

    AppState app;
    EventRecorder recorder;
    Prompts prompts;
    WorkerSetup setup;
    UpdateRun run = {};
    TempFolder target;
    TempFolder work;
    zev::PackageDefinition definition;
};

}  // namespace

// A file call of the folder refused for lack of rights: after the failure's own lines, the line
// that names administrator rights. Another cause, or another failure, gets no such line.
TEST_F(ApplyWorkerTest, WriteRefusedForRightsSaysTheFolderNeedsAdministrator)
{
    std::vector<std::string> lines;
    RunInit(&run, &app, nullptr);
    RunTransport transport = {RecordDelivered, RecordPosted, FALSE, &recorder};
    RunView view = {[](void* context, const char* text) { ((std::vector<std::string>*)context)->push_back(text); },
                    nullptr, nullptr, &lines};
    RunBegin(&run, &transport, &view, &prompts.prompts);
    const std::string renameFailed = "[エラー] 旧バージョンのファイルのリネームに失敗しました.\r\n"
                                     "差分ファイルの適用中にエラーが発生しました.\r\n";
    const struct {
        ResultCode result;
        DWORD systemError;
        bool needsAdministrator;
    } cases[] = {{ERR_RENAME, ERROR_ACCESS_DENIED, true},   {ERR_WRITE, ERROR_ACCESS_DENIED, true},
                 {ERR_RENAME, ERROR_SHARING_VIOLATION, false}, {ERR_NEW_OPEN, ERROR_ALREADY_EXISTS, false},
                 {ERR_TAMPERED, ERROR_ACCESS_DENIED, false}};
    for (const auto& c : cases) {
        lines.clear();
        app.systemError = c.systemError;
        RunHandleEvent(&run, EV_FAILED, c.result);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back() == "[エラー] 差分を適用するフォルダの更新には管理者権限が必要です.\r\n", c.needsAdministrator)
            << c.result << " " << c.systemError;
        if (c.result == ERR_RENAME) EXPECT_EQ(lines[0], renameFailed);
    }
}

TEST_F(ApplyWorkerTest, SuccessfulRunReportsEachStepInOrder)
{
    AddUpdate("u.txt", "old contents", "new contents");
    AddNew("sub.txt", "brand new");
    AddDelete("gone.txt", "obsolete");
    RunWorker();

    const std::vector<UINT> expected = {EV_CHECKING_INTEGRITY, EV_SET_CAPTION, EV_SET_TITLE, EV_SHOW_COPYRIGHT,
                                        EV_TARGET_FOLDER, EV_READING_INFO, EV_VERIFY_MD5_BEGIN, EV_TOTAL_PROGRESS,
                                        EV_TOTAL_PROGRESS, EV_TOTAL_PROGRESS, EV_DONE};
    EXPECT_EQ(WorkerEvents(), expected);
    EXPECT_EQ(recorder.Texts(EV_SET_CAPTION), std::vector<std::string>{"Tool アップデータ(1.0 → 2.0)"});
    EXPECT_EQ(recorder.Texts(EV_SET_TITLE),
              std::vector<std::string>{"Tool をバージョン 1.0 からバージョン 2.0 に更新します"});
    EXPECT_EQ(recorder.Values(EV_SHOW_COPYRIGHT), std::vector<LPARAM>{0});
    EXPECT_EQ(FinalEvent().value, 0);
    EXPECT_EQ(app.result, RESULT_OK);
    EXPECT_STREQ(app.targetFolder, target.path().c_str());
    EXPECT_EQ(ReadFileBytes(target / "u.txt"), MakeBytes("new contents"));
    EXPECT_EQ(ReadFileBytes(target / "sub.txt"), MakeBytes("brand new"));
    EXPECT_FALSE(PathExists(target / "gone.txt"));
    EXPECT_EQ(JournalCount(app.journal), 3);
}

TEST_F(ApplyWorkerTest, TotalProgressRunsOnAcrossTheThreeTables)
{
    struct Case {
        int updates, adds, deletes;
        std::vector<LPARAM> progress;
    };
    const Case cases[] = {
        {2, 0, 1, {333, 666, 1000}},
        {0, 4, 0, {250, 500, 750, 1000}},
        {3, 2, 2, {142, 285, 428, 571, 714, 857, 1000}},
        {0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.updates << " updates, " << c.adds << " adds, " << c.deletes << " deletes");
        TempFolder folder;
        definition.folder.path = folder.path();
        definition.updates.clear();
        definition.adds.clear();
        definition.deletes.clear();
        for (int i = 0; i < c.updates; ++i) {
            WriteFileText(folder / ("u" + std::to_string(i)), "old");
            definition.updates.push_back(zev::UpdateEntry{"u" + std::to_string(i), zev::Md5Of(std::string("old")), kNewTime,
                zev::WriteDiffRecord(16, {zev::LiteralRange(MakeBytes("new")), zev::EndOp()})});
        }
        for (int i = 0; i < c.adds; ++i) definition.adds.push_back(zev::AddEntry{"a" + std::to_string(i), kNewTime, MakeBytes("a")});
        for (int i = 0; i < c.deletes; ++i) {
            WriteFileText(folder / ("d" + std::to_string(i)), "old");
            definition.deletes.push_back(zev::DeleteEntry{"d" + std::to_string(i), zev::Md5Of(std::string("old"))});
        }
        recorder.Clear();
        RunWorker();
        EXPECT_EQ(recorder.Values(EV_TOTAL_PROGRESS), c.progress);
        EXPECT_EQ(FinalEvent().code, (UINT)EV_DONE);
        EXPECT_EQ(app.result, RESULT_OK);
    }
}

TEST_F(ApplyWorkerTest, FailedUpdateStopsTheRunWithItsCode)
{
    AddUpdate("first.txt", "one", "ONE");
    AddUpdate("second.txt", "two", "TWO", /*corrupt=*/true);
    AddDelete("gone.txt", "old");
    RunWorker();

    EXPECT_EQ(recorder.Values(EV_TOTAL_PROGRESS), std::vector<LPARAM>{333});
    EXPECT_EQ(FinalEvent().code, (UINT)EV_FAILED);
    EXPECT_EQ(FinalEvent().value, (LPARAM)ERR_BAD_DIFF);
    EXPECT_EQ(app.result, ERR_BAD_DIFF);
    // The worker never rolls back: that is the dialog's part. Nothing after the failure ran.
    EXPECT_EQ(ReadFileBytes(target / "first.txt"), MakeBytes("ONE"));
    EXPECT_TRUE(PathExists(target / "gone.txt"));
    EXPECT_EQ(JournalCount(app.journal), 2);
}

TEST_F(ApplyWorkerTest, RunsThatEndBeforeTheTablesTouchNothing)
{
    AddUpdate("kept.txt", "old", "new");
    const TreeSnapshot before = SnapshotTree(target.path());

    // A tampered package: the integrity check alone, then the failure; no caption or title.
    zev::Bytes package = zev::WritePackage(definition);
    package[package.size() / 2] ^= 0x01;
    RunWorker(package);
    EXPECT_EQ(WorkerEvents(), (std::vector<UINT>{EV_CHECKING_INTEGRITY, EV_FAILED}));
    EXPECT_EQ(FinalEvent().value, (LPARAM)ERR_TAMPERED);
    EXPECT_EQ(app.result, ERR_TAMPERED);
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");

    // The executable's own file cannot be opened: nothing is sent before the final event.
    recorder.Clear();
    lstrcpyA(app.modulePath, (work / "missing.exe").c_str());
    lstrcpyW(app.modulePathWide, WideOf(work / "missing.exe").c_str());
    RunOnModule();
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(FinalEvent().code, (UINT)EV_FAILED);
    EXPECT_EQ(FinalEvent().value, (LPARAM)ERR_PACKAGE_OPEN);

    // An old file that differs stops the run before the first entry.
    recorder.Clear();
    WriteFileText(target / "kept.txt", "changed");
    const TreeSnapshot changed = SnapshotTree(target.path());
    RunWorker();
    EXPECT_EQ(recorder.Count(EV_TOTAL_PROGRESS), 0u);
    EXPECT_EQ(FinalEvent().value, (LPARAM)ERR_OLD_MD5_MISMATCH);
    EXPECT_EQ(DescribeDifference(changed, SnapshotTree(target.path())), "");
    EXPECT_EQ(JournalCount(app.journal), 0);
}

TEST_F(ApplyWorkerTest, CancelRequestEndsTheRunWithTheCancelEvent)
{
    struct Case {
        UINT cancelOn;
        std::vector<LPARAM> progress;
        int journal;
    };
    // Honoured by the table reader (nothing touched), or by the next update's decoder.
    const Case cases[] = {{EV_READING_INFO, {}, 0}, {EV_TOTAL_PROGRESS, {333}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancelOn);
        TempFolder folder;
        definition.folder.path = folder.path();
        definition.updates.clear();
        for (const char* name : {"a", "b", "c"}) {
            WriteFileText(folder / name, "old");
            definition.updates.push_back(zev::UpdateEntry{name, zev::Md5Of(std::string("old")), kNewTime,
                zev::WriteDiffRecord(16, {zev::LiteralRange(MakeBytes("new")), zev::EndOp()})});
        }
        JournalDestroy(app.journal);
        app.journal = JournalCreate();
        SetCancelRequested(&app, 0);
        recorder.Clear();
        recorder.CancelOn(c.cancelOn, 1, &app.cancelRequested);
        RunWorker();
        EXPECT_EQ(recorder.Values(EV_TOTAL_PROGRESS), c.progress);
        EXPECT_EQ(FinalEvent().code, (UINT)EV_CANCELLED);
        EXPECT_EQ(FinalEvent().value, 0);
        EXPECT_EQ(app.result, RESULT_CANCELLED);
        EXPECT_EQ(JournalCount(app.journal), c.journal);
    }
}

// A top-level window that the running check can find by its title.
class ProductWindow {
public:
    explicit ProductWindow(const char* title)
        : window_(CreateWindowA("STATIC", title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr))
    {
    }
    ~ProductWindow() { DestroyWindow(window_); }
private:
    HWND window_;
};

TEST_F(ApplyWorkerTest, RunningProductStopsBeforeAnythingElseIsRead)
{
    ProductWindow product("zev worker test product");
    definition.runCheck.kind = RUNCHECK_WINDOW;
    definition.runCheck.windowTitle = "zev worker test product";
    definition.launchProgram = "run.exe";
    AddUpdate("kept.txt", "old", "new");
    RunWorker();

    EXPECT_EQ(WorkerEvents(), (std::vector<UINT>{EV_CHECKING_INTEGRITY, EV_SET_CAPTION, EV_SET_TITLE,
                                                 EV_SHOW_COPYRIGHT, EV_TARGET_RUNNING}));
    EXPECT_EQ(FinalEvent().value, 0);
    EXPECT_EQ(app.result, RESULT_TARGET_RUNNING);
    EXPECT_STREQ(app.launchProgram, "") << "the launch block is not read";
    EXPECT_EQ(ReadFileBytes(target / "kept.txt"), MakeBytes("old"));
}

TEST_F(ApplyWorkerTest, Version109HasNoRunningCheckAndNoLaunchProgram)
{
    ProductWindow product("zev worker test product 109");
    definition.formatVersion = 109;
    definition.runCheck.kind = RUNCHECK_WINDOW;  // not written below version 110
    definition.runCheck.windowTitle = "zev worker test product 109";
    definition.launchProgram = "run.exe";
    AddUpdate("u.txt", "old", "new");
    RunWorker();

    EXPECT_EQ(WorkerEvents(), (std::vector<UINT>{EV_CHECKING_INTEGRITY, EV_SET_CAPTION, EV_SET_TITLE,
                                                 EV_SHOW_COPYRIGHT, EV_TARGET_FOLDER, EV_READING_INFO,
                                                 EV_VERIFY_MD5_BEGIN, EV_TOTAL_PROGRESS, EV_DONE}));
    EXPECT_STREQ(app.launchProgram, "");
    EXPECT_EQ(ReadFileBytes(target / "u.txt"), MakeBytes("new"));
}

TEST_F(ApplyWorkerTest, LongestHeaderStringsFitTheCaptionAndTitle)
{
    const std::string title(255, 'T'), oldVersion(255, 'o'), newVersion(255, 'n');
    definition.title = title;
    definition.oldVersion = oldVersion;
    definition.newVersion = newVersion;
    RunWorker();

    ASSERT_EQ(recorder.Texts(EV_SET_CAPTION).size(), 1u);
    const std::string caption = recorder.Texts(EV_SET_CAPTION)[0];
    EXPECT_EQ(caption.size(), 784u);
    EXPECT_EQ(caption, title + " アップデータ(" + oldVersion + " → " + newVersion + ")");
    const std::string line = recorder.Texts(EV_SET_TITLE)[0];
    EXPECT_EQ(line.size(), 808u);
    EXPECT_EQ(line, title + " をバージョン " + oldVersion + " からバージョン " + newVersion + " に更新します");
    EXPECT_EQ(FinalEvent().code, (UINT)EV_DONE);
}

// The questions go through the prompts the worker is handed, at their place in the run.
BOOL AnswerNo(void*, const char*, const char*) { return FALSE; }
BOOL AnswerYes(void*, const char*, const char*) { return TRUE; }
ResultCode DeclinePassword(void*, const BYTE*) { return RESULT_CANCELLED; }
ResultCode AcceptPassword(void*, const BYTE*) { return RESULT_OK; }

TEST_F(ApplyWorkerTest, QuestionsAreAskedThroughThePromptsHandedIn)
{
    AddUpdate("u.txt", "old", "new");
    definition.passwordFlag = 1;
    definition.passwordDigest = zev::Md5Of(std::string("pw"));
    definition.documentBefore = "before";
    definition.documentAfter = "after";
    const std::vector<UINT> announced = {EV_CHECKING_INTEGRITY, EV_SET_CAPTION, EV_SET_TITLE, EV_SHOW_COPYRIGHT};
    struct Case {
        const char* what;
        BOOL (*confirm)(void*, const char*, const char*);
        ResultCode (*password)(void*, const BYTE*);
        ResultCode result;
        std::vector<std::string> documents;
    };
    const Case cases[] = {
        {"No to the confirmation", AnswerNo, PasswordUnexpected, RESULT_CANCELLED, {}},
        {"password declined", AnswerYes, DeclinePassword, RESULT_CANCELLED, {}},
        {"both accepted", AnswerYes, AcceptPassword, RESULT_OK, {"before", "after"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileText(target / "u.txt", "old");
        app.autoMode = 0;
        prompts.documents.clear();
        prompts.prompts.confirm = c.confirm;
        prompts.prompts.askPassword = c.password;
        recorder.Clear();
        RunWorker();
        EXPECT_EQ(app.result, c.result);
        EXPECT_EQ(prompts.documents, c.documents);
        std::vector<UINT> events = WorkerEvents();
        if (c.result == RESULT_CANCELLED) {
            std::vector<UINT> expected = announced;
            expected.push_back(EV_CANCELLED);
            EXPECT_EQ(events, expected) << "nothing is resolved or read after the answer";
        }
        EXPECT_EQ(JournalCount(app.journal), c.result == RESULT_OK ? 1 : 0);
    }
}

// Five entries: 3000 one-byte literals (a value after each, most of them equal to the one before),
// two records of the header and OP_END alone (1000 is each file's only value, and the second file
// shows it too, since its status event has put the bar back at 0), an addition of five pieces of
// 1024 bytes (204, 409, 614, 819, 1000, and 1000 again) and a removal. Returns the first record.
zev::Bytes ApplyWorkerTest::AddProgressEntries()
{
    std::vector<zev::DiffOp> ops;
    for (int i = 0; i < kProgressLiterals; ++i) ops.push_back(zev::LiteralRange(MakeBytes("x")));
    ops.push_back(zev::EndOp());
    zev::Bytes record = zev::WriteDiffRecord(16, ops);
    WriteFileText(target / "many.txt", "old");
    definition.updates.push_back(zev::UpdateEntry{"many.txt", zev::Md5Of(std::string("old")), kNewTime, record});
    for (const char* name : {"empty1.txt", "empty2.txt"}) {
        WriteFileText(target / name, "old");
        definition.updates.push_back(zev::UpdateEntry{name, zev::Md5Of(std::string("old")), kNewTime,
                                                      zev::WriteDiffRecord(16, {zev::EndOp()})});
    }
    AddNew("five.txt", std::string(5000, 'a'));
    AddDelete("gone.txt", "old");
    return record;
}

TEST_F(ApplyWorkerTest, FileProgressReachesTheDialogOnlyWhenItsValueChanges)
{
    const zev::Bytes record = AddProgressEntries();
    ThroughRun(SlowClock);
    RunWorker();
    ASSERT_EQ(app.result, RESULT_OK);

    // The model: every value the decoder reports (after each literal, and at the end), with each
    // run of equal values shown once.
    std::vector<LPARAM> expected;
    const double size = (double)record.size();
    for (int i = 1; i <= kProgressLiterals + 1; ++i) {
        double consumed = i <= kProgressLiterals ? 10.0 + 6.0 * i : size;
        LPARAM value = (LPARAM)(consumed / size * 1000.0);
        if (expected.empty() || expected.back() != value) expected.push_back(value);
    }
    EXPECT_GT(expected.size(), 900u);
    EXPECT_LT(expected.size(), 1002u);
    for (LPARAM value : {1000, 1000, 204, 409, 614, 819, 1000, 0, 1000}) expected.push_back(value);
    EXPECT_EQ(recorder.Values(EV_FILE_PROGRESS), expected);
}

// A run too fast for the eye: each file shows its first value and the full one, no more; the total
// shows every entry's value, each delivered before the next file's event.
TEST_F(ApplyWorkerTest, FastRunShowsEachFilesFirstAndFullValues)
{
    AddProgressEntries();
    ThroughRun(FrozenClock);
    RunWorker();
    ASSERT_EQ(app.result, RESULT_OK);
    // The first literal's value rounds down to 0, as does the removal's first.
    EXPECT_EQ(recorder.Values(EV_FILE_PROGRESS), (std::vector<LPARAM>{0, 1000, 1000, 1000, 204, 1000, 0, 1000}));
    EXPECT_EQ(recorder.Values(EV_TOTAL_PROGRESS), (std::vector<LPARAM>{200, 400, 600, 800, 1000}));
}

// An added file rebuilt from an old file of the folder, whichever entry that file has: removed after
// the adds, replaced by an update before them, or left alone and only verified. The base is read as
// it was before the run, and a failure after the add puts the folder back byte for byte.
TEST_F(ApplyWorkerTest, AddedFileIsRebuiltFromItsBaseAsItWasBeforeTheRun)
{
    const zev::Bytes base = Noise(60000, 1);
    zev::Bytes renamed = base;
    for (size_t i = 1000; i < renamed.size(); i += 7919) renamed[i] ^= 0x5A;
    const zev::Bytes record = zev::EncodeCompactRecord(base, renamed);
    ASSERT_LT(record.size(), 2000u);
    const std::string baseName = "libfoo-8.17.2.dll";
    const std::string addName = "libfoo-8.17.3.dll";
    enum BaseKind { Deleted, Updated, Kept };
    for (BaseKind kind : {Deleted, Updated, Kept}) {
        for (bool failAfter : {false, true}) {
            SCOPED_TRACE(testing::Message() << "base kind " << kind << (failAfter ? ", failure after the add" : ""));
            TempFolder folder;
            definition.folder.path = folder.path();
            definition.formatVersion = PACKAGE_ADD_BASE_VERSION;
            definition.updates.clear();
            definition.adds.clear();
            definition.deletes.clear();
            definition.kept.clear();
            WriteFileBytes(folder / baseName, base);
            WriteFileText(folder / "other.txt", "other");
            const zev::Digest fingerprint = zev::Md5Of(base);
            // One more entry before the base, so that an index of 0 would name the wrong file.
            definition.updates.push_back({"other.txt", zev::Md5Of(std::string("other")), kNewTime,
                                          zev::WriteDiffRecord(256, {zev::LiteralRange(MakeBytes("OTHER")), zev::EndOp()})});
            uint32_t baseIndex = 0;
            if (kind == Updated) {
                baseIndex = 1;
                definition.updates.push_back({baseName, fingerprint, kNewTime,
                                              zev::WriteDiffRecord(256, {zev::LiteralRange(MakeBytes("v2")), zev::EndOp()})});
            } else if (kind == Deleted) {
                baseIndex = 1;
                definition.deletes.push_back({baseName, fingerprint});
            } else {
                baseIndex = 1;
                definition.kept.push_back({baseName, fingerprint});
            }
            definition.adds.push_back({addName, kNewTime, record, std::string(), 0, ADD_STORAGE_BASE_RECORD, baseIndex});
            if (failAfter)
                definition.adds.push_back({"broken.bin", kNewTime, MakeBytes("ZEX broken"), std::string(), 0,
                                           ADD_STORAGE_RECORD});
            const TreeSnapshot before = SnapshotTree(folder.path());
            RunWorker();

            if (failAfter) {
                EXPECT_EQ(app.result, ERR_BAD_DIFF);
                const FolderPath target = TargetFolderOf(&app);
                RollBackFiles(app.journal, &target, app.oldVersion);
                RemoveFolderJournal(&target);
                EXPECT_EQ(DescribeDifference(before, SnapshotTree(folder.path())), "");
                continue;
            }
            ASSERT_EQ(app.result, RESULT_OK);
            EXPECT_EQ(ReadFileBytes(folder / addName), renamed);
            EXPECT_EQ(GetLastWriteTime(folder / addName), kNewTime);
            EXPECT_EQ(PathExists(folder / baseName), kind != Deleted);
            if (kind == Updated) EXPECT_EQ(ReadFileBytes(folder / baseName), MakeBytes("v2"));
            if (kind == Kept) EXPECT_EQ(ReadFileBytes(folder / baseName), base);
        }
    }
}

// A base is verified like any old file before anything changes: a kept base that differs stops
// the run with the folder untouched.
TEST_F(ApplyWorkerTest, KeptBaseIsVerifiedBeforeAnythingChanges)
{
    definition.formatVersion = PACKAGE_ADD_BASE_VERSION;
    AddUpdate("u.txt", "old", "new");
    WriteFileText(target / "base.dll", "changed since the package was made");
    definition.kept.push_back({"base.dll", zev::Md5Of(std::string("base as it was"))});
    definition.adds.push_back({"new.dll", kNewTime, zev::EncodeCompactRecord(MakeBytes("base as it was"),
                                                                             MakeBytes("base as it is now")),
                               std::string(), 0, ADD_STORAGE_BASE_RECORD, 1});
    const TreeSnapshot before = SnapshotTree(target.path());
    RunWorker();
    EXPECT_EQ(app.result, ERR_OLD_MD5_MISMATCH);
    EXPECT_EQ(recorder.Count(EV_TOTAL_PROGRESS), 0u);
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");
}
