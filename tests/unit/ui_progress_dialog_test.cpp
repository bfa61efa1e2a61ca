// The progress dialog as start-up runs it: RunProgressDialog with a scripted worker in place of
// the apply worker, a driver thread that acts as the user, and real files behind the journal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "support/progress.h"
#include "support/restore_journal.h"
#include "tests/helpers/test_support.h"
#include "tests/unit/ui_test_util.h"
#include "ui/progress_dialog.h"
#include "ui/resource_ids.h"

using namespace zevtest;
using namespace uitest;

namespace {

// The script ScriptedWorker runs on the worker thread. Run sets it and TearDown clears it, because
// each script captures locals of the test that set it.
std::function<void(AppState*)> g_script;
// Set once the script has returned. SetUp resets it, since it is shared across tests, and Capture
// reads it to tell whether the worker had already come back when Close was offered.
std::atomic<bool> g_workerReturned{false};
// The WorkerSetup the dialog handed to the worker. The Send, SendText and PostFinal helpers reach
// the dialog's event sink through it, so they can only be used from a script once ScriptedWorker
// has started.
const WorkerSetup* g_setup = nullptr;

// Stands in for the apply worker: runs the test's script, which ends by posting a final event
// through the sink the dialog handed it.
unsigned __stdcall ScriptedWorker(void* argument)
{
    // Stored before the script runs, so the helpers the script calls already find the sink.
    g_setup = (const WorkerSetup*)argument;
    if (g_script) g_script(g_setup->app);
    // Runs after the script, and so after the final event it posted. The dialog may still be
    // handling that event at this point.
    g_workerReturned = true;
    return 0;
}

// The first log line of every run, built from the module path SetUp writes. Every expected log in
// these tests starts with it.
const char kOpening[] = "差分ファイル [C:\\updates\\tool-update.exe]\r\n";
// The button's text once the run has ended. Run's driver waits for this text together with an
// enabled button.
const char kCloseText[] = "閉じる(&C)";
const char kCancelText[] = "キャンセル(&C)";
// The pair of lines that follows a rollback of the journal's files; they come after the run's own
// closing lines.
const char kRestoring[] = "作業途中のファイルを元に戻しています...\r\n";
const char kRestored[] = "作業途中のファイルを元に戻しました.\r\n";
// Appended after the lines of any EV_FAILED event, including failure values that add no line of
// their own.
const char kFailedClosing[] = "差分ファイルの適用中にエラーが発生しました.\r\n";

// Goes through SendEvent. Some events are handled before it returns and others are only queued,
// which is why Settle exists. The cast lets tests send codes the dialog does not know.
void Send(AppState*, UINT code, LPARAM value = 0) { SendEvent(g_setup->events, (EventCode)code, value); }
// Waits until the dialog has handled every event reported so far: some are queued, not waited for.
void Settle(AppState* app) { SendMessageA(app->dialog, WM_DRAIN_EVENTS, 0, 0); }
// The string is passed by pointer, so it only has to live for the duration of the call.
void SendText(AppState*, UINT code, const std::string& text)
{
    SendTextEvent(g_setup->events, (EventCode)code, text.c_str());
}
// Unlike Send, this calls the sink's post hook directly with its context. The final event is
// queued, so the worker can return while the dialog is still handling it.
void PostFinal(AppState*, UINT code, LPARAM value = 0)
{
    g_setup->events->post(g_setup->events->context, (EventCode)code, value);
}
// A synchronous WM_COMMAND for IDCANCEL, as a click or Escape would give. SendMessage blocks until
// the dialog procedure has handled it, so the script can read cancelRequested right afterwards.
void ClickFromWorker(AppState* app) { SendMessageA(app->dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

bool IsEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
// Only BST_CHECKED counts; an indeterminate box reads as unchecked.
bool IsChecked(HWND dialog, int id) { return SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }
int BarPosition(HWND dialog, int id) { return (int)SendDlgItemMessageA(dialog, id, PBM_GETPOS, 0, 0); }

// What the dialog shows once the run has ended.
struct EndState {
    // Stays false when the driver never captured, which is what happens when the dialog closed
    // itself in automatic mode.
    bool reached = false;
    std::string log, caption, title, copyright, status, fileLabel, totalLabel, button;
    bool buttonEnabled = false, boxEnabled = false, boxChecked = false;
    int filePosition = -1, totalPosition = -1;
    // Copied from g_workerReturned at capture time, before Close is pressed.
    bool workerReturnedBefore = false;
    // These defaults differ from the values the success tests expect (INVALID_HANDLE_VALUE and 0).
    // Those checks therefore pass only if Capture stored what g_app held.
    HANDLE workerThread = NULL;
    DWORD workerThreadId = 1;
};

// Runs on the driver thread once Close is enabled. It reads every control through its window and
// the worker fields from g_app, giving the display exactly as the run left it.
EndState Capture(HWND dialog)
{
    EndState state;
    state.reached = true;
    state.workerReturnedBefore = g_workerReturned;
    state.workerThread = g_app.workerThread;
    state.workerThreadId = g_app.workerThreadId;
    state.log = RichText(GetDlgItem(dialog, IDC_LOG));
    state.caption = WindowText(dialog);
    state.title = ItemText(dialog, IDC_TITLE);
    state.copyright = ItemText(dialog, IDC_COPYRIGHT);
    state.status = ItemText(dialog, IDC_STATUS);
    state.fileLabel = ItemText(dialog, IDC_FILE_PERCENT);
    state.totalLabel = ItemText(dialog, IDC_TOTAL_PERCENT);
    state.button = ItemText(dialog, IDCANCEL);
    state.buttonEnabled = IsEnabled(dialog, IDCANCEL);
    state.boxEnabled = IsEnabled(dialog, IDC_DELETE_BACKUPS);
    state.boxChecked = IsChecked(dialog, IDC_DELETE_BACKUPS);
    state.filePosition = BarPosition(dialog, IDC_FILE_PROGRESS);
    state.totalPosition = BarPosition(dialog, IDC_TOTAL_PROGRESS);
    return state;
}

class ProgressDialogTest : public ::testing::Test {
protected:
    // Each test starts from a fresh g_app. The old version set here matches the ".1.00.old" suffix
    // that ChangedFile gives its backups.
    void SetUp() override
    {
        LoadDialogLibraries();
        InitAppState(&g_app);
        lstrcpyA(g_app.modulePath, "C:\\updates\\tool-update.exe");
        lstrcpyA(g_app.oldVersion, "1.00");
        lstrcpyA(g_app.newVersion, "2.00");
        target_ = temp_.path();
        // The flag is global, so a value left by the previous test would make workerReturnedBefore
        // meaningless.
        g_workerReturned = false;
    }
    void TearDown() override
    {
        g_script = nullptr;
        // Releases whatever InitAppState and the run left in g_app, so the next SetUp starts
        // empty.
        DestroyAppState(&g_app);
    }

    // Runs the dialog modally around script. Once the run has ended (Close enabled) the driver
    // captures the display, calls atEnd (which may act on the dialog) and presses Close unless
    // the dialog has gone. In automatic mode the dialog may close by itself; then nothing is
    // captured.
    INT_PTR Run(const std::function<void(AppState*)>& script, const std::function<void(HWND)>& atEnd = nullptr)
    {
        g_script = script;
        g_app.dialog = NULL;
        // Stays -2 if the dialog side never assigns it, which tells that case apart from the 1 the
        // tests expect.
        INT_PTR result = -2;
        // Set by the dialog side once RunProgressDialog and RunEnd are done. The driver stops
        // waiting when it sees it, which is the automatic-mode path.
        std::atomic<bool> returned{false};
        // The first lambda acts as the user. The second opens the dialog modally and returns only
        // when it has closed.
        WithDriver(
            [&](DWORD) {
                HWND dialog = NULL;
                bool ended = WaitUntil([&] {
                    if (returned) return true;
                    dialog = g_app.dialog;
                    // Close counts as offered only when the button both reads "閉じる(&C)" and is
                    // enabled. The end state is therefore captured at the moment a user could
                    // first press it.
                    return dialog != NULL && ItemText(dialog, IDCANCEL) == kCloseText && IsEnabled(dialog, IDCANCEL);
                });
                if (!ended) {
                    ADD_FAILURE() << "the run did not end";
                    // The failure is recorded and the cancel flag in g_app raised. Capture and the
                    // Close click are then skipped.
                    SetCancelRequested(&g_app, 1);
                }
                // When the dialog closed by itself there is nothing to capture, and end_.reached
                // stays false.
                if (returned || !ended) return;
                // Captured before atEnd runs, so end_ shows the run's own end state and not, for
                // example, the box after atEnd has unticked it.
                end_ = Capture(dialog);
                if (atEnd) atEnd(dialog);
                // The backups are deleted or kept on this Close, according to the box at this
                // moment.
                Click(dialog, IDCANCEL);
            },
            [&] {
                RunInit(&run_, &g_app, nullptr);
                // clock_ is null unless a test sets it, as the frozen-clock test does. It is
                // assigned after RunInit so that this value is the one the run gets.
                run_.clock = clock_;
                // ScriptedWorker is the thread entry the dialog starts. The call returns the
                // dialog's result once it has closed.
                result = RunProgressDialog(&run_, ScriptedWorker);
                RunEnd(&run_, FALSE);
                returned = true;
            });
        return result;
    }

    // A file the update changed: new contents at the path, the old ones in its backup.
    std::string ChangedFile(const std::string& name, const std::string& oldText, const std::string& newText)
    {
        // The backup is named name plus ".1.00.old", e.g. "a.txt.1.00.old", and keeps the old
        // text. The rollback tests expect it to end up back under the plain name, and deletion
        // tests expect it gone.
        WriteFileText(target_ + name + ".1.00.old", oldText);
        WriteFileText(target_ + name, newText);
        return target_ + name;
    }

    // Every file a test writes lives under this folder. Names are appended straight to target_,
    // its path.
    TempFolder temp_;
    std::string target_;
    EndState end_;
    UpdateRun run_;
    uint32_t (*clock_)(void) = nullptr;
};

TEST_F(ProgressDialogTest, SuccessfulRunShowsEveryEventAndClosesDeletingBackups)
{
    lstrcpyA(g_app.copyright, "Copyright (C) 2024 ツール工房");
    // ChangedFile writes into this subfolder, so it has to exist first.
    CreateDirectoryA((target_ + "表示").c_str(), NULL);
    const std::string updated = ChangedFile("表示\\能力.txt", "old", "new");
    // The added file exists only in its new form, and the removed one only as a backup, as the
    // update would leave them.
    const std::string added = target_ + "new.dat";
    WriteFileText(added, "added");
    const std::string removed = target_ + "old.txt";
    WriteFileText(removed + ".1.00.old", "removed");

    struct Opening {
        std::string caption, button, status, fileLabel, totalLabel;
        // Defaults are the opposite of what the opening should show (button enabled, cancel -1),
        // so every expectation proves that the script stored a value.
        bool buttonEnabled = true, boxEnabled = false, boxChecked = false, centred = false;
        PBRANGE fileRange{}, totalRange{};
        LONG cancel = -1;
        AppState* app = nullptr;
    } opening;
    bool enabledAfterReadingInfo = false;
    std::string labelAtHalfPercent, labelAtNextFile, statusAtNextFile;
    int barAtNextFile = -1;

    INT_PTR result = Run([&](AppState* app) {
        HWND dialog = app->dialog;
        // Nothing else is sent before the integrity check; by the time it has been handled the
        // dialog has finished opening.
        Send(app, EV_CHECKING_INTEGRITY);
        opening.caption = WindowText(dialog);
        opening.button = ItemText(dialog, IDCANCEL);
        opening.buttonEnabled = IsEnabled(dialog, IDCANCEL);
        opening.status = ItemText(dialog, IDC_STATUS);
        opening.fileLabel = ItemText(dialog, IDC_FILE_PERCENT);
        opening.totalLabel = ItemText(dialog, IDC_TOTAL_PERCENT);
        opening.boxEnabled = IsEnabled(dialog, IDC_DELETE_BACKUPS);
        opening.boxChecked = IsChecked(dialog, IDC_DELETE_BACKUPS);
        SendDlgItemMessageA(dialog, IDC_FILE_PROGRESS, PBM_GETRANGE, FALSE, (LPARAM)&opening.fileRange);
        SendDlgItemMessageA(dialog, IDC_TOTAL_PROGRESS, PBM_GETRANGE, FALSE, (LPARAM)&opening.totalRange);
        opening.cancel = app->cancelRequested;
        opening.app = app;
        RECT window;
        GetWindowRect(dialog, &window);
        // Recomputes centring from the screen size with integer division, the way the
        // CentredOrigin tests define it.
        opening.centred = window.left == (GetSystemMetrics(SM_CXSCREEN) - (window.right - window.left)) / 2 &&
                          window.top == (GetSystemMetrics(SM_CYSCREEN) - (window.bottom - window.top)) / 2;

        SendText(app, EV_SET_CAPTION, "ツール アップデータ(1.00 → 2.00)");
        SendText(app, EV_SET_TITLE, "ツール をバージョン 1.00 からバージョン 2.00 に更新します");
        Send(app, EV_SHOW_COPYRIGHT, (LPARAM)"ignored");
        SendText(app, EV_CHECKING_RUNNING, "ツール");
        lstrcpyA(app->targetFolder, target_.c_str());
        // Likewise the folder in the log comes from app->targetFolder, written just before, and
        // not from the event value.
        Send(app, EV_TARGET_FOLDER, (LPARAM)"ignored");
        Send(app, EV_READING_INFO);
        // The button was disabled at opening and must be enabled by now, once the info has been
        // read.
        enabledAfterReadingInfo = IsEnabled(dialog, IDCANCEL);
        Send(app, EV_VERIFY_MD5_BEGIN);
        SendText(app, EV_VERIFY_MD5_FILE, updated);
        Send(app, EV_VERIFY_DATE_BEGIN);
        SendText(app, EV_VERIFY_DATE_FILE, removed);
        // A selection made in the log must not move where the next lines go.
        SendDlgItemMessageA(dialog, IDC_LOG, EM_SETSEL, 0, 3);
        // Each file is journalled before its event, so at Close with the box ticked the journal
        // names the backups to delete.
        JournalAdd(app->journal, updated.c_str());
        SendText(app, EV_UPDATING_FILE, updated);
        // 5 per mille shows as "0.5%".
        Send(app, EV_FILE_PROGRESS, 5);
        labelAtHalfPercent = ItemText(dialog, IDC_FILE_PERCENT);
        // 734 per mille gives "73.4%". That label is still shown right after the next file begins,
        // while the bar has gone back to 0.
        Send(app, EV_FILE_PROGRESS, 734);
        Send(app, EV_TOTAL_PROGRESS, 333);
        JournalAdd(app->journal, added.c_str());
        SendText(app, EV_ADDING_FILE, added);
        // EV_ADDING_FILE may only be queued. Without Settle, the reads below could see the state
        // from before the new file.
        Settle(app);
        labelAtNextFile = ItemText(dialog, IDC_FILE_PERCENT);
        statusAtNextFile = ItemText(dialog, IDC_STATUS);
        barAtNextFile = BarPosition(dialog, IDC_FILE_PROGRESS);
        Send(app, EV_FILE_PROGRESS, 1000);
        Send(app, EV_TOTAL_PROGRESS, 666);
        JournalAdd(app->journal, removed.c_str());
        SendText(app, EV_DELETING_FILE, removed);
        // The file bar moves back from 1000 to 999, and the end shows 999 and "99.9%": the last
        // value is shown, not the highest.
        Send(app, EV_FILE_PROGRESS, 999);
        Send(app, EV_TOTAL_PROGRESS, 1000);
        // Codes the dialog does not know, each with a pointer value. The expected log has no line
        // for any of them.
        for (UINT unknown : {16u, 26u, 99u, 101u, 0x7FFFu}) Send(app, unknown, (LPARAM)"x");
        // The final event adds the closing line "差分ファイルの適用が終了しました.".
        PostFinal(app, EV_DONE);
    });

    EXPECT_EQ(result, 1);
    // Before EV_SET_CAPTION the caption is the program's own name and version.
    EXPECT_EQ(opening.caption, "zev Self Extract Updater ver.1.10");
    EXPECT_EQ(opening.button, kCancelText);
    EXPECT_FALSE(opening.buttonEnabled);
    EXPECT_EQ(opening.status, "差分ファイルを確認しています...");
    EXPECT_EQ(opening.fileLabel, "0.0%");
    EXPECT_EQ(opening.totalLabel, "0.0%");
    EXPECT_TRUE(opening.boxEnabled);
    EXPECT_TRUE(opening.boxChecked);
    EXPECT_EQ(opening.fileRange.iLow, 0);
    EXPECT_EQ(opening.fileRange.iHigh, 1000);
    EXPECT_EQ(opening.totalRange.iHigh, 1000);
    EXPECT_EQ(opening.cancel, 0);
    EXPECT_TRUE(opening.centred);
    // The script receives g_app itself, not a copy.
    EXPECT_EQ(opening.app, &g_app);
    EXPECT_TRUE(enabledAfterReadingInfo);
    EXPECT_EQ(labelAtHalfPercent, "0.5%");
    EXPECT_EQ(labelAtNextFile, "73.4%");
    EXPECT_EQ(statusAtNextFile, "new.dat を新規に追加しています...");
    EXPECT_EQ(barAtNextFile, 0);

    ASSERT_TRUE(end_.reached);
    const std::string expectedLog = std::string(kOpening) +
        "差分ファイルの整合性をチェックしています...\r\n"
        "「ツール」が起動しているかチェックしています. 起動している場合はここで終了してください...\r\n"
        "差分を適用するフォルダ [" + target_ + "]\r\n"
        "差分ファイルの情報を取得しています...\r\n"
        "旧バージョンのファイルを確認しています[MD5チェックサム]...\r\n"
        "　　--> [" + updated + "] MD5チェックサムを計算中...\r\n"
        "旧バージョンのファイルを確認しています[ファイル日付とサイズ]...\r\n"
        "　　--> [" + removed + "] ファイル日付とサイズ取得中...\r\n"
        "[" + updated + "] 更新中です...\r\n"
        "[" + added + "] 新規に追加中です...\r\n"
        "[" + removed + "] 削除中です...\r\n"
        "差分ファイルの適用が終了しました.\r\n";
    EXPECT_EQ(end_.log, expectedLog);
    EXPECT_EQ(end_.caption, "ツール アップデータ(1.00 → 2.00)");
    EXPECT_EQ(end_.title, "ツール をバージョン 1.00 からバージョン 2.00 に更新します");
    EXPECT_EQ(end_.copyright, "Copyright (C) 2024 ツール工房");
    // The status keeps the last file's name only, without its folder.
    EXPECT_EQ(end_.status, "old.txt を削除しています...");
    EXPECT_EQ(end_.fileLabel, "99.9%");
    EXPECT_EQ(end_.totalLabel, "100.0%");
    EXPECT_EQ(end_.filePosition, 999);
    EXPECT_EQ(end_.totalPosition, 1000);
    EXPECT_EQ(end_.button, kCloseText);
    EXPECT_TRUE(end_.boxEnabled);
    EXPECT_TRUE(end_.boxChecked);
    EXPECT_TRUE(end_.workerReturnedBefore);
    // By the time Close is offered, the dialog has reset the worker's handle and id in g_app.
    EXPECT_EQ(end_.workerThread, INVALID_HANDLE_VALUE);
    EXPECT_EQ(end_.workerThreadId, 0u);

    // Close with the box ticked: the backups go, the updated and added files stay.
    EXPECT_FALSE(PathExists(updated + ".1.00.old"));
    // The removed file's backup goes as well, even though no file of that name remains.
    EXPECT_FALSE(PathExists(removed + ".1.00.old"));
    EXPECT_EQ(ReadFileBytes(updated), MakeBytes("new"));
    EXPECT_TRUE(PathExists(added));
}

TEST_F(ProgressDialogTest, LogTextHasTheViewFormat)
{
    // The first line and the last, appended after the run's events.
    std::vector<std::string> faces;
    std::vector<LONG> heights;
    // A run with only the final event: the log holds the opening and closing lines only.
    Run([](AppState* app) { PostFinal(app, EV_DONE); },
        [&](HWND dialog) {
            HWND log = GetDlgItem(dialog, IDC_LOG);
            LONG length = GetWindowTextLengthA(log);
            // Offset 2 falls inside the opening line and length - 3 inside the closing one. Two
            // characters are selected at each to read their format.
            for (LONG from : {2L, length - 3}) {
                SendMessageA(log, EM_SETSEL, from, from + 2);
                CHARFORMATA format;
                ZeroMemory(&format, sizeof(format));
                // EM_GETCHARFORMAT needs cbSize set to the structure it fills.
                format.cbSize = sizeof(format);
                SendMessageA(log, EM_GETCHARFORMAT, SCF_SELECTION, (LPARAM)&format);
                faces.push_back(format.szFaceName);
                heights.push_back(format.yHeight);
            }
        });
    EXPECT_EQ(faces, (std::vector<std::string>{"MS UI Gothic", "MS UI Gothic"}));
    // yHeight is in twips, 1/20 of a point, so 180 is a 9-point font.
    EXPECT_EQ(heights, (std::vector<LONG>{180, 180}));
}

TEST_F(ProgressDialogTest, LongLogKeepsEveryLineAndEndsScrolledToTheLast)
{
    const int kFiles = 1000;
    LRESULT lines = 0, firstVisible = 0, limit = 0;
    bool redrawnAtEnd = false;
    Run(
        [&](AppState* app) {
            // One log line per event, so the log ends with 1000 file lines.
            for (int i = 0; i < kFiles; ++i) SendText(app, EV_VERIFY_MD5_FILE, "C:\\p\\f" + std::to_string(i));
            PostFinal(app, EV_DONE);
        },
        [&](HWND dialog) {
            HWND log = GetDlgItem(dialog, IDC_LOG);
            lines = SendMessageA(log, EM_GETLINECOUNT, 0, 0);
            limit = SendMessageA(log, EM_GETLIMITTEXT, 0, 0);
            firstVisible = SendMessageA(log, EM_GETFIRSTVISIBLELINE, 0, 0);
            // Drawing deferred during the run is back on once it has ended.
            redrawnAtEnd = IsWindowVisible(log) && IsWindowVisible(GetDlgItem(dialog, IDC_STATUS));
        });
    // The opening line, a line per file and the closing line, then the empty line after the last break.
    EXPECT_EQ(lines, kFiles + 3);
    // Some systems let the text pass the control's limit, others cut it: the limit is set far above
    // what any run logs.
    EXPECT_GE(limit, 0x7FFFFFFE);
    const std::string log = end_.log;
    EXPECT_NE(log.find("[C:\\p\\f0] MD5"), std::string::npos);
    EXPECT_NE(log.find("[C:\\p\\f999] MD5"), std::string::npos);
    // The view (some ten lines high) shows the end of the log.
    EXPECT_GT(firstVisible, lines - 15);
    EXPECT_TRUE(redrawnAtEnd);
}

TEST_F(ProgressDialogTest, UntickingTheBoxKeepsBackupsOnClose)
{
    const std::string updated = ChangedFile("a.txt", "old", "new");
    Run(
        [&](AppState* app) {
            JournalAdd(app->journal, updated.c_str());
            PostFinal(app, EV_DONE);
        },
        [](HWND dialog) { SendDlgItemMessageA(dialog, IDC_DELETE_BACKUPS, BM_SETCHECK, BST_UNCHECKED, 0); });
    EXPECT_TRUE(PathExists(updated + ".1.00.old"));
    EXPECT_EQ(ReadFileBytes(updated), MakeBytes("new"));
}

// Every final event but success: its lines, then the check box greyed out though still ticked,
// so that Close deletes nothing.
TEST_F(ProgressDialogTest, FinalEventsLogTheirLines)
{
    // The title fills the quoted name in the ERR_TARGET_FOLDER and EV_TARGET_RUNNING lines.
    lstrcpyA(g_app.title, "ツール");
    struct Case {
        UINT code;
        LPARAM value;
        const char* lines;
    };
    // The last three EV_FAILED values have no line of their own and add only kFailedClosing.
    const Case cases[] = {
        {EV_FAILED, ERR_PACKAGE_OPEN, "[エラー] 差分ファイルのオープンに失敗しました.\r\n"},
        {EV_FAILED, ERR_PACKAGE_READ, "[エラー] 差分ファイルの読込みに失敗しました.\r\n"},
        {EV_FAILED, ERR_NOT_PACKAGE, "[エラー] このファイルはzev形式の差分ファイルではありません.\r\n"},
        {EV_FAILED, ERR_PACKAGE_VERSION, "[エラー] 未知のバージョンの差分ファイルが指定されました.\r\n"},
        {EV_FAILED, ERR_OLD_MISSING, "[エラー] 旧バージョンのファイルが存在しません.\r\n"},
        {EV_FAILED, ERR_OLD_OPEN, "[エラー] 旧バージョンのファイルのオープンに失敗しました.\r\n"},
        {EV_FAILED, ERR_OLD_READ, "[エラー] 旧バージョンのファイルの読込みに失敗しました.\r\n"},
        {EV_FAILED, ERR_TARGET_FOLDER,
         "[エラー] 差分を適用するフォルダの取得に失敗しました.\r\n"
         "[エラー] 「ツール」 がインストールされていないかもしれません。\r\n"},
        {EV_FAILED, ERR_OLD_MD5_MISMATCH,
         "[エラー] 旧バージョンのファイル内容が異なります(MD5チェックサムが一致しない).\r\n"},
        {EV_FAILED, ERR_OLD_DATE_SIZE_MISMATCH,
         "[エラー] 旧バージョンのファイルが異なります(ファイル日付とサイズが一致しない).\r\n"},
        {EV_FAILED, ERR_RENAME, "[エラー] 旧バージョンのファイルのリネームに失敗しました.\r\n"},
        {EV_FAILED, ERR_NEW_OPEN, "[エラー] 新バージョンのファイルのオープンに失敗しました.\r\n"},
        {EV_FAILED, ERR_WRITE, "[エラー] 旧バージョンのファイルの書込みに失敗しました.\r\n"},
        {EV_FAILED, ERR_BAD_DIFF, "[エラー] 正しい差分データではありません.\r\n"},
        {EV_FAILED, ERR_DIFF_VERSION, "[エラー] 未知のバージョンの差分データです.\r\n"},
        {EV_FAILED, ERR_TAMPERED,
         "[エラー] 差分ファイルの整合性が取れていません. 差分ファイルは改竄されている可能性があります.\r\n"
         "差分ファイルの適用を中止します.\r\n"},
        {EV_FAILED, ERR_PROCESS_LIST, "[エラー] 起動中プロセス情報の取得に失敗しました.\r\n"},
        {EV_FAILED, ERR_NO_OLD_VERSION, "[エラー] インストールされているファイルはどの旧バージョン(1.00)とも一致しません.\r\n"},
        {EV_FAILED, 0x10000, ""},
        {EV_FAILED, 0x10013, ""},
        {EV_FAILED, 5, ""},
        {EV_CANCELLED, 0, "差分ファイルの適用がキャンセルされました.\r\n"},
        {EV_TARGET_RUNNING, 0, "「ツール」が動作中のため差分ファイルの適用を中止します.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << c.code << " value 0x" << std::hex << c.value);
        // Run only writes end_ when it captures. Resetting it keeps one case from passing on the
        // state left by another.
        end_ = EndState();
        bool enabledBeforeEnd = true;
        // A stale backup with the journal empty: nothing may be rolled back or deleted.
        const std::string untouched = ChangedFile("u.txt", "old", "new");
        INT_PTR result = Run([&](AppState* app) {
            // Read first thing, before EV_READING_INFO, so the button must still be disabled.
            enabledBeforeEnd = IsEnabled(app->dialog, IDCANCEL);
            PostFinal(app, c.code, c.value);
        });
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(enabledBeforeEnd);
        std::string expected = std::string(kOpening) + c.lines;
        // Only failures add the closing failure line; cancellation and a running target do not.
        if (c.code == EV_FAILED) expected += kFailedClosing;
        EXPECT_EQ(end_.log, expected);
        EXPECT_EQ(end_.button, kCloseText);
        EXPECT_TRUE(end_.buttonEnabled);
        EXPECT_FALSE(end_.boxEnabled);
        EXPECT_TRUE(end_.boxChecked);
        EXPECT_TRUE(PathExists(untouched + ".1.00.old"));
        EXPECT_EQ(ReadFileBytes(untouched), MakeBytes("new"));
    }
}

TEST_F(ProgressDialogTest, CancelAfterChangesRollsBack)
{
    const std::string updated = ChangedFile("a.txt", "old", "new");
    const std::string added = target_ + "b.txt";
    LONG cancelBeforeReadingInfo = -1, cancelAfterClick = -1;
    bool enabledAfterClick = true;
    INT_PTR result = Run([&](AppState* app) {
        // The button is disabled until the tables are read: a Cancel (Escape) then does nothing.
        ClickFromWorker(app);
        cancelBeforeReadingInfo = app->cancelRequested;
        Send(app, EV_READING_INFO);
        JournalAdd(app->journal, updated.c_str());
        SendText(app, EV_UPDATING_FILE, updated);
        // Now the click raises the flag, disables the button and adds "差分ファイルの適用を中止しています...".
        ClickFromWorker(app);
        cancelAfterClick = app->cancelRequested;
        enabledAfterClick = IsEnabled(app->dialog, IDCANCEL);
        ClickFromWorker(app);  // disabled now: no second line
        JournalAdd(app->journal, added.c_str());
        // Journalled but with no backup. The rollback is expected to delete this file, while the
        // updated file gets its old text back and its backup disappears.
        WriteFileText(added, "partial");
        PostFinal(app, EV_CANCELLED);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(cancelBeforeReadingInfo, 0);
    EXPECT_EQ(cancelAfterClick, 1);
    EXPECT_FALSE(enabledAfterClick);
    EXPECT_EQ(end_.log, std::string(kOpening) +
                            "差分ファイルの情報を取得しています...\r\n"
                            "[" + updated + "] 更新中です...\r\n"
                            "差分ファイルの適用を中止しています...\r\n"
                            "差分ファイルの適用がキャンセルされました.\r\n" +
                            kRestoring + kRestored);
    EXPECT_FALSE(end_.boxEnabled);
    EXPECT_EQ(ReadFileBytes(updated), MakeBytes("old"));
    EXPECT_FALSE(PathExists(updated + ".1.00.old"));
    EXPECT_FALSE(PathExists(added));
}

TEST_F(ProgressDialogTest, FailureAfterChangesRollsBackAfterItsLines)
{
    const std::string updated = ChangedFile("a.txt", "old", "new");
    Run([&](AppState* app) {
        JournalAdd(app->journal, updated.c_str());
        PostFinal(app, EV_FAILED, ERR_WRITE);
    });
    // Here the restoring lines come after kFailedClosing, that is, after the run's own closing
    // lines.
    EXPECT_EQ(end_.log, std::string(kOpening) + "[エラー] 旧バージョンのファイルの書込みに失敗しました.\r\n" +
                            kFailedClosing + kRestoring + kRestored);
    EXPECT_EQ(ReadFileBytes(updated), MakeBytes("old"));
}

TEST_F(ProgressDialogTest, AutomaticModeClosesAfterSuccessDeletingBackups)
{
    g_app.autoMode = 1;
    const std::string updated = ChangedFile("a.txt", "old", "new");
    bool boxEnabled = true, boxChecked = false;
    INT_PTR result = Run([&](AppState* app) {
        // A sent event is handled once the dialog has finished opening.
        Send(app, EV_CHECKING_INTEGRITY);
        // In automatic mode the box is greyed from the start but ticked, and the backup is deleted
        // when the dialog closes itself.
        boxEnabled = IsEnabled(app->dialog, IDC_DELETE_BACKUPS);
        boxChecked = IsChecked(app->dialog, IDC_DELETE_BACKUPS);
        JournalAdd(app->journal, updated.c_str());
        PostFinal(app, EV_DONE);
    });
    EXPECT_EQ(result, 1);
    // Capture runs only if Close was offered and waited for. Here the dialog should have closed
    // before that.
    EXPECT_FALSE(end_.reached) << "the dialog waited for Close";
    EXPECT_FALSE(boxEnabled);
    EXPECT_TRUE(boxChecked);
    EXPECT_FALSE(PathExists(updated + ".1.00.old"));
    EXPECT_EQ(ReadFileBytes(updated), MakeBytes("new"));
}

TEST_F(ProgressDialogTest, AutomaticModeStaysOpenAfterFailure)
{
    g_app.autoMode = 1;
    const std::string updated = ChangedFile("a.txt", "old", "new");
    INT_PTR result = Run([&](AppState* app) {
        JournalAdd(app->journal, updated.c_str());
        PostFinal(app, EV_FAILED, ERR_RENAME);
    });
    EXPECT_EQ(result, 1);
    // A failure keeps even an automatic-mode dialog open, and its journal has still been rolled
    // back.
    ASSERT_TRUE(end_.reached);
    EXPECT_EQ(end_.button, kCloseText);
    EXPECT_FALSE(end_.boxEnabled);
    EXPECT_EQ(ReadFileBytes(updated), MakeBytes("old"));
}

// The final event is posted just before the worker returns; the dialog offers Close only once
// the worker thread has ended.
TEST_F(ProgressDialogTest, WaitsForTheWorkerThreadToEnd)
{
    Run([](AppState* app) {
        PostFinal(app, EV_DONE);
        // The worker is kept alive after the final event is posted, so the dialog sees EV_DONE
        // well before the thread ends.
        Sleep(300);
    });
    ASSERT_TRUE(end_.reached);
    EXPECT_TRUE(end_.workerReturnedBefore);
    EXPECT_EQ(end_.workerThread, INVALID_HANDLE_VALUE);
}

// Returns 0 on every call, so every progress value falls within the same tick.
uint32_t FrozenClock() { return 0; }

// A run too fast for the progress filter's interval: every value falls inside one tick, so the run
// holds most of them back. However the run ends, the bars end where it ended: the total at the
// entries applied, the file bar at the last value of the file that was being applied.
TEST_F(ProgressDialogTest, BarsEndWhereTheRunEndedOnAFrozenClock)
{
    const int kEntries = 6;
    enum Ending { Failure, Cancel, Success };
    struct Case {
        const char* what;
        Ending ending;
        int at;  // the entry (1-based) that fails or is cancelled
        const char* totalLabel;
        int totalBar;
        const char* fileLabel;
        int fileBar;
    };
    // Totals follow the entries completed: 2 of 6 gives 333 ("33.3%"), 4 gives 666, 5 gives 833,
    // and none gives 0. The file bar ends at 600, the last value sent before failing or
    // cancelling.
    const Case cases[] = {
        {"failure at the third entry", Failure, 3, "33.3%", 333, "60.0%", 600},
        {"failure at the first entry", Failure, 1, "0.0%", 0, "60.0%", 600},
        {"failure at the last entry", Failure, 6, "83.3%", 833, "60.0%", 600},
        {"cancel at the fifth entry", Cancel, 5, "66.6%", 666, "60.0%", 600},
        {"success", Success, 0, "100.0%", 1000, "100.0%", 1000},
    };
    clock_ = FrozenClock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        end_ = EndState();
        Run([&](AppState* app) {
            Send(app, EV_READING_INFO);
            for (int entry = 1; entry <= kEntries; ++entry) {
                SendText(app, EV_UPDATING_FILE, "C:\\p\\f" + std::to_string(entry) + ".txt");
                // Sends 0, 150, 300, 450 and 600 for each entry.
                for (LPARAM value = 0; value <= 600; value += 150) Send(app, EV_FILE_PROGRESS, value);
                if (entry == c.at) {
                    if (c.ending == Cancel) ClickFromWorker(app);
                    // The cancel case sends ERR_BAD_DIFF as its value too; only the event code
                    // differs.
                    PostFinal(app, c.ending == Cancel ? EV_CANCELLED : EV_FAILED, ERR_BAD_DIFF);
                    // Ends the script with the final event only, skipping the remaining entries
                    // and EV_DONE.
                    return;
                }
                // Sends 750, 875 and 1000, then the total for the entries completed so far.
                for (LPARAM value = 750; value <= 1000; value += 125) Send(app, EV_FILE_PROGRESS, value);
                Send(app, EV_TOTAL_PROGRESS, ProgressValue(entry, kEntries));
            }
            PostFinal(app, EV_DONE);
        });
        ASSERT_TRUE(end_.reached);
        EXPECT_EQ(end_.totalLabel, c.totalLabel);
        EXPECT_EQ(end_.totalPosition, c.totalBar);
        EXPECT_EQ(end_.fileLabel, c.fileLabel);
        EXPECT_EQ(end_.filePosition, c.fileBar);
    }
}

// Paths longer than any real one are cut short in the log line rather than overrunning it.
TEST_F(ProgressDialogTest, OverlongPathIsCutShortInTheLog)
{
    const std::string path = "C:\\" + std::string(3000, 'd') + "\\file.txt";
    Run([&](AppState* app) {
        SendText(app, EV_UPDATING_FILE, path);
        PostFinal(app, EV_DONE);
    });
    const std::string closing = "差分ファイルの適用が終了しました.\r\n";
    ASSERT_GT(end_.log.size(), strlen(kOpening) + closing.size());
    // Strips the opening and closing lines, leaving the single line for the updated file.
    const std::string line = end_.log.substr(strlen(kOpening), end_.log.size() - strlen(kOpening) - closing.size());
    EXPECT_EQ(line.substr(0, 4), "[C:\\");
    const std::string lineEnd = "dd] 更新中です...\r\n";
    // The line still ends with "] 更新中です...\r\n" after some of the 'd's, so the cut falls inside
    // the path and the suffix is kept.
    EXPECT_EQ(line.substr(line.size() - lineEnd.size()), lineEnd);
    EXPECT_LE(line.size(), 1023u);
    EXPECT_GT(line.size(), 1000u);
    // The status is built from the full path's last part, not from the cut line.
    EXPECT_EQ(end_.status, "file.txt を更新しています...");
}

}  // namespace

namespace {

// Not part of the suite: leaves the dialog of a successful run on the screen for
// ZEV_SHOW_MS milliseconds so that it can be looked at or photographed.
TEST_F(ProgressDialogTest, DISABLED_ShowSuccessfulRun)
{
    lstrcpyA(g_app.title, "サンプルツール");
    lstrcpyA(g_app.copyright, "Copyright (C) 2024 サンプル工房");
    const char* show = getenv("ZEV_SHOW_MS");
    // Without the variable the dialog stays 5000 ms; a non-numeric value makes atoi give 0.
    DWORD showMs = show != nullptr ? (DWORD)atoi(show) : 5000;
    Run(
        [&](AppState* app) {
            Send(app, EV_CHECKING_INTEGRITY);
            SendText(app, EV_SET_CAPTION, "サンプルツール アップデータ(1.00 → 2.00)");
            SendText(app, EV_SET_TITLE, "サンプルツール をバージョン 1.00 からバージョン 2.00 に更新します");
            Send(app, EV_SHOW_COPYRIGHT);
            lstrcpyA(app->targetFolder, "C:\\Program Files\\サンプルツール\\");
            Send(app, EV_TARGET_FOLDER);
            Send(app, EV_READING_INFO);
            Send(app, EV_VERIFY_DATE_BEGIN);
            SendText(app, EV_VERIFY_DATE_FILE, "C:\\Program Files\\サンプルツール\\tool.exe");
            SendText(app, EV_UPDATING_FILE, "C:\\Program Files\\サンプルツール\\tool.exe");
            Send(app, EV_FILE_PROGRESS, 1000);
            Send(app, EV_TOTAL_PROGRESS, 500);
            SendText(app, EV_ADDING_FILE, "C:\\Program Files\\サンプルツール\\表示.dat");
            Send(app, EV_FILE_PROGRESS, 734);
            Send(app, EV_TOTAL_PROGRESS, 1000);
            PostFinal(app, EV_DONE);
        },
        [&](HWND) { Sleep(showMs); });
}

}  // namespace
