// Drives the real self-extracting updater as a user would: builds the exe, starts it, finds its
// windows by process id, reads what they show and answers them.
#ifndef ZEV_E2E_DRIVER_H
#define ZEV_E2E_DRIVER_H

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/event_codes.h"
#include "tests/helpers/test_support.h"

namespace e2e {

using zev::Bytes;
using zevtest::TreeSnapshot;

// Every wait of a scenario is bounded by this; a scenario that hits it fails and kills its exe.
const DWORD kTimeoutMs = 60000;

// Texts the updater shows (code page 932), for comparisons.
extern const char* const kCancelButton;   // "キャンセル(&C)"
extern const char* const kCloseButton;    // "閉じる(&C)"

// ---- Building updates ------------------------------------------------------------------------

// One file of a product before and after the update.
struct ProductFile {
    std::string name;  // relative, backslash-separated, code page 932
    bool inOld = false, inNew = false;
    Bytes oldData, newData;
    uint64_t oldTime = 0, newTime = 0;
};

// A product update described file by file: writes the old tree, makes the package tables
// (difference records, fingerprints) and predicts the tree after the update.
class Product {
public:
    Product();
    void Unchanged(const std::string& name, const Bytes& data);
    void Changed(const std::string& name, const Bytes& oldData, const Bytes& newData);
    void Added(const std::string& name, const Bytes& data);
    void Removed(const std::string& name, const Bytes& data);
    void Folder(const std::string& name);  // a folder of the old tree (created by WriteOld)

    // Creates the folders and the old files (with fixed last-write times) under folder.
    void WriteOld(const std::string& folder) const;
    // Fills the three tables of the package; blockSize is that of every difference record.
    void FillTables(zev::PackageDefinition& definition, uint32_t blockSize = 64) const;
    // The tree after a successful update; backups kept (named with oldVersion) or deleted.
    TreeSnapshot Expected(const std::string& oldVersion, bool backupsKept) const;
    TreeSnapshot OldTree() const;

    std::vector<ProductFile> files;
    std::vector<std::string> folders;
};

// A difference record from block-aligned matches: old blocks found anywhere are copied, the rest
// is literal; consecutive runs use the multi-block operations.
Bytes MakeRecord(const Bytes& oldData, const Bytes& newData, uint32_t blockSize);

// Deterministic test contents.
Bytes PatternBytes(size_t size, uint32_t seed);

// The test bed's stub followed by the package, written to path.
void WriteUpdateExe(const std::string& path, const Bytes& package);
void WriteUpdateExe(const std::string& path, const zev::PackageDefinition& definition);

// Package settings with the usual header and a fixed target folder.
zev::PackageDefinition BasicPackage(const std::string& targetFolder);

// ---- Processes and windows -------------------------------------------------------------------

class Process {
public:
    // commandTail: the arguments after the program (may be empty). A suspended process runs once
    // Resume() is called.
    Process(const std::string& exe, const std::string& commandTail, bool suspended = false);
    // A command tail that code page 932 cannot write (a path of any characters).
    Process(const std::string& exe, const std::wstring& commandTail);
    ~Process();  // kills the process if it still runs
    bool started() const { return info_.hProcess != nullptr; }
    DWORD id() const { return info_.dwProcessId; }
    DWORD mainThreadId() const { return info_.dwThreadId; }
    void Resume();
    bool Running() const;
    bool WaitForExit(DWORD timeoutMs);
    // The exit code once ended; STILL_ACTIVE while running, or when it never started.
    DWORD ExitCode() const;
    void Kill();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

private:
    PROCESS_INFORMATION info_{};
};

// Runs a program without a window to its end and gives its exit code (-1 when it could not run or
// did not end within the timeout).
int RunToEnd(const std::string& exe, const std::string& arguments);
// A running product (the fake product under a name of its own, so that no other test's product
// is taken for it) with a window of the given title; it ends when Stop() is called.
class RunningProduct {
public:
    RunningProduct(const std::string& folder, const std::string& title);
    ~RunningProduct();
    bool WaitUntilShown();  // the product's window exists
    void Stop();
    bool WaitForExit();
    std::string exeName() const;

private:
    std::string exePath_, stopFile_;
    Process process_;
    std::string title_;
};

// Until the file cannot be opened even with full sharing, that is until the locker (the
// lock_file helper, started on it) holds it.
bool WaitUntilLocked(const std::string& path, const Process& locker);

std::vector<HWND> TopLevelWindows(DWORD processId);
std::string ClassOf(HWND window);
// The text of a window of another process (WM_GETTEXT, which the system carries across).
std::string TextOf(HWND window);
std::string ControlText(HWND dialog, int id);
void SetControlText(HWND dialog, int id, const std::string& text);
// Splits a log on CR LF (or a lone CR, as a rich edit may give) into lines without the breaks.
std::vector<std::string> SplitLines(const std::string& text);

enum class Dialog { Progress, Password, Folder, Document, MessageBox };

// The updater as the user sees it.
// An exact point of an update at which a test acts: when the dialog has handled the first progress
// of the file at `path` (being updated, added, removed or put back as `started` says), the updater presses
// Cancel or ends as a power cut would end it. The worker waits for the dialog while it does, so the
// point does not depend on how fast it runs.
struct HoldPoint {
    EventCode started;  // EV_UPDATING_FILE, EV_ADDING_FILE, EV_DELETING_FILE or EV_RECOVERING_FILE
    std::string path;
    enum Action { Cancel, Exit } action;
    // The event at which to act while the status line names the file: its first progress, or the
    // event that names it where that is sent on its own (EV_RECOVERING_FILE, before the file is put back).
    EventCode at = EV_FILE_PROGRESS;
};

class Updater {
public:
    Updater(const std::string& exe, bool automatic);
    // Automatic mode, with a hook on the dialog's thread that acts at `point`.
    Updater(const std::string& exe, const HoldPoint& point);
    // commandTail: the arguments after the program, as a user would type them.
    Updater(const std::string& exe, const char* commandTail);
    ~Updater();

    Process& process() { return process_; }

    // The dialog of that kind once it shows (null when it did not within the timeout). Message
    // boxes are told apart from the dialogs by their text control.
    HWND WaitFor(Dialog kind, DWORD timeoutMs = kTimeoutMs);
    HWND Find(Dialog kind);
    HWND progress();

    // Reading the progress dialog.
    std::string Caption();
    std::string TitleLine();
    std::string CopyrightLine();
    std::string StatusLine();
    std::string FilePercent();
    std::string TotalPercent();
    std::string LogText();
    std::vector<std::string> LogLines();
    bool BackupBoxChecked();
    bool BackupBoxEnabled();
    std::string ButtonText();
    bool ButtonEnabled();

    // Waits until the log holds this line (whole-line match).
    bool WaitForLogLine(const std::string& line, DWORD timeoutMs = kTimeoutMs);
    // Waits until the run has ended: the button reads Close and is enabled.
    bool WaitForEnd(DWORD timeoutMs = kTimeoutMs);

    // Acting. Pressing a disabled button fails, as it would for a user.
    bool Press(HWND dialog, int id);
    // The confirmation box: its text and caption, answered Yes or No.
    bool AnswerConfirmation(bool yes, std::string* text = nullptr, std::string* caption = nullptr);
    // A message box owned by `owner`: its text, dismissed with OK.
    bool DismissMessageBox(HWND owner, std::string* text);
    bool TypeAndConfirm(Dialog kind, const std::string& text);  // password or folder
    bool CancelDialog(Dialog kind);
    // The document dialog: its text, then Close.
    bool CloseDocument(std::string* text);
    bool SetBackupBox(bool checked);
    bool PressCancel();  // button 2 while the worker runs
    bool PressClose();   // button 2 after the run; the process then ends
    bool HoldPointReached();  // the hook has acted

private:
    Process process_;
    HWND progress_ = nullptr;
    HANDLE holdMapping_ = nullptr;
    void* holdPlan_ = nullptr;
    HHOOK holdHook_ = nullptr;
};

// A folder tree compared with a prediction; empty when equal.
std::string Compare(const TreeSnapshot& expected, const std::string& folder);

// ---- Scenario fixture ------------------------------------------------------------------------

// A product with changed, added and removed files, in subfolders and with Japanese names (one of
// them with the byte 0x5C inside a double-byte character).
void FillSampleProduct(Product& product);

// A fresh folder with the product's target folder and the update exe in it.
class Scenario : public ::testing::Test {
protected:
    Scenario();
    // Writes the old tree and the exe from product and the package settings.
    void Build();
    // The product's file of that name (the test fails when there is none).
    ProductFile& FileNamed(const std::string& name);
    // The log lines of a run up to the verification begin line.
    std::vector<std::string> OpeningLines(bool reachedTables) const;
    // The log lines of verifying and applying every entry of the package, in order.
    std::vector<std::string> ApplyLines() const;

    zevtest::TempFolder temp;
    std::string target;  // ends with a backslash
    std::string exe;
    Product product;
    zev::PackageDefinition definition;
};

// Log lines of the updater, for building expected logs.
std::string OpeningLine(const std::string& exe);
extern const char* const kIntegrityLine;
extern const char* const kReadingLine;
extern const char* const kVerifyMd5Line;
extern const char* const kDoneLine;
extern const char* const kCancelledLine;
extern const char* const kCancellingLine;
extern const char* const kClosingErrorLine;
extern const char* const kRollbackBeginLine;
extern const char* const kRollbackEndLine;
std::string TargetLine(const std::string& folder);
std::string VerifyMd5Line(const std::string& path);
std::string UpdatingLine(const std::string& path);
std::string AddingLine(const std::string& path);
std::string DeletingLine(const std::string& path);

}  // namespace e2e

#endif
