/*
 * Builds a self-extracting updater from a described product and then drives it as a user would.
 * Product records each file's old and new contents with fixed timestamps; from that it writes the
 * old tree, fills the package's update, add and delete tables (MakeRecord makes the block
 * difference records), and predicts the tree after the run. Process and Updater start the exe,
 * find its dialogs among the top-level windows of its process id, read their controls, and press
 * buttons by posting clicks. Scenario ties these together: a temporary folder holds the target
 * tree and the exe, Build() writes both, and the *Lines helpers give the log lines a run is
 * expected to show.
 */
#include "tests/e2e/driver.h"

#include "support/message_texts.h"
#include "support/path_text.h"
#include "tests/hold/event_hold.h"
#include "ui/resource_ids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

namespace e2e {

using namespace zevtest;

const char* const kCancelButton = "キャンセル(&C)";
const char* const kCloseButton = "閉じる(&C)";

namespace {

// Interval between polls in every wait loop below; each loop checks once before it first sleeps.
const DWORD kPollMs = 20;
const DWORD kPressWaitMs = 10000;
// The id of the text control that IsKind uses to tell a message box apart from the four dialogs,
// and that the box's text is read from.
const int kMessageBoxTextId = 0xFFFF;
const uint64_t kBaseTime = 0x01D8A0B0C0000000ull;  // a fixed moment in 2022

// Only Password maps to IDC_PASSWORD; every other kind, including Progress and Document, maps to
// IDC_FOLDER.
int EditIdOf(Dialog kind) { return kind == Dialog::Password ? IDC_PASSWORD : IDC_FOLDER; }

// Every folder above a file or folder name ("a\b\c.txt" gives "a" and "a\b"); the second byte of a
// double-byte character is no separator.
void AddParents(const std::string& name, std::set<std::string>& folders)
{
    // Only the prefix before each separator is added, so "a\b\c.txt" adds "a" and "a\b" but never
    // the name itself.
    for (size_t at = 0; at < name.size(); ++at) {
        // A lead byte is skipped together with its trail byte, so a trail byte equal to '\' inside
        // a code page 932 character does not split the name.
        if (IsDBCSLeadByteEx(932, (BYTE)name[at])) ++at;
        else if (name[at] == '\\') folders.insert(name.substr(0, at));
    }
}

// The stub is read on the first call and kept in a function-local static for the rest of the test
// run, so every WriteUpdateExe reuses the same bytes.
const Bytes& StubImage()
{
    static Bytes image = ReadFileBytes(BinaryPath("zevstub.exe"));
    return image;
}

// Unsigned subtraction keeps the difference right even when GetTickCount wraps around between
// start and now.
DWORD Elapsed(DWORD start) { return GetTickCount() - start; }

}  // namespace

// ---- Building updates ------------------------------------------------------------------------

Product::Product() = default;

// Each file's time is kBaseTime plus its index in files times 10000000, so every file gets a
// different time in steps of a second (at the scale where 864000000000 is a day); old and new
// times match because nothing changed.
void Product::Unchanged(const std::string& name, const Bytes& data)
{
    ProductFile file;
    file.name = name;
    file.inOld = file.inNew = true;
    file.oldData = file.newData = data;
    file.oldTime = file.newTime = kBaseTime + files.size() * 10000000ull;
    files.push_back(file);
}

// The new time is a day after the old one, so a date-and-size fingerprint and the written time
// both differ from those of the old file.
void Product::Changed(const std::string& name, const Bytes& oldData, const Bytes& newData)
{
    ProductFile file;
    file.name = name;
    file.inOld = file.inNew = true;
    file.oldData = oldData;
    file.newData = newData;
    file.oldTime = kBaseTime + files.size() * 10000000ull;
    file.newTime = file.oldTime + 864000000000ull;  // a day later
    files.push_back(file);
}

// Added files start a day after kBaseTime, offset by their index; oldData stays empty and inOld
// false, so FillTables puts them in the add table.
void Product::Added(const std::string& name, const Bytes& data)
{
    ProductFile file;
    file.name = name;
    file.inNew = true;
    file.newData = data;
    file.newTime = kBaseTime + 864000000000ull + files.size() * 10000000ull;
    files.push_back(file);
}

// Only the old side is filled; FillTables lists the file for deletion, and Expected keeps it only
// as a backup.
void Product::Removed(const std::string& name, const Bytes& data)
{
    ProductFile file;
    file.name = name;
    file.inOld = true;
    file.oldData = data;
    file.oldTime = kBaseTime + files.size() * 10000000ull;
    files.push_back(file);
}

void Product::Folder(const std::string& name) { folders.push_back(name); }

// folder is prefixed directly to each name, so it must end with a backslash, as Scenario's target
// does.
void Product::WriteOld(const std::string& folder) const
{
    // The set sorts each parent before its children, since a prefix sorts before any longer
    // string; CreateDirectoryW makes one level at a time, so this order matters.
    std::set<std::string> all(folders.begin(), folders.end());
    for (const std::string& name : folders) AddParents(name, all);
    for (const ProductFile& file : files)
        if (file.inOld) AddParents(file.name, all);
    // Failures, such as a folder that already exists, are ignored; only files need to exist for
    // the checks that follow.
    for (const std::string& name : all) CreateDirectoryW(WideOf(folder + name).c_str(), nullptr);
    for (const ProductFile& file : files) {
        if (!file.inOld) continue;
        WriteFileBytes(folder + file.name, file.oldData);
        SetLastWriteTime(folder + file.name, file.oldTime);
    }
}

// Clears the three tables first, so calling it again after changing files or verificationMode
// rebuilds them rather than appending.
void Product::FillTables(zev::PackageDefinition& definition, uint32_t blockSize) const
{
    definition.updates.clear();
    definition.adds.clear();
    definition.deletes.clear();
    for (const ProductFile& file : files) {
        // Computed for every file from its old side; it is used only for update and delete
        // entries. The size is truncated to 32 bits for the date-and-size form.
        zev::Digest fingerprint = definition.verificationMode == VERIFY_MD5
                                      ? zev::Md5Of(file.oldData)
                                      : zev::DateSizeFingerprint(file.oldTime, (uint32_t)file.oldData.size());
        // A file present on both sides with equal data gets no entry, and neither does one with
        // inOld and inNew both false.
        if (file.inOld && file.inNew && file.oldData != file.newData)
            definition.updates.push_back(
                zev::UpdateEntry{file.name, fingerprint, file.newTime, MakeRecord(file.oldData, file.newData, blockSize)});
        else if (!file.inOld && file.inNew)
            definition.adds.push_back(zev::AddEntry{file.name, file.newTime, file.newData});
        else if (file.inOld && !file.inNew)
            definition.deletes.push_back(zev::DeleteEntry{file.name, fingerprint});
    }
}

// Uses the same folder set as WriteOld, so the snapshot matches what WriteOld creates.
TreeSnapshot Product::OldTree() const
{
    TreeSnapshot tree;
    std::set<std::string> all(folders.begin(), folders.end());
    for (const std::string& name : folders) AddParents(name, all);
    for (const ProductFile& file : files)
        if (file.inOld) AddParents(file.name, all);
    for (const std::string& name : all) tree[name].isFolder = true;
    for (const ProductFile& file : files)
        if (file.inOld) tree[file.name] = FileState{false, file.oldData, file.oldTime};
    return tree;
}

// Folders come only from the old tree and are all kept, including ones a deletion leaves empty.
TreeSnapshot Product::Expected(const std::string& oldVersion, bool backupsKept) const
{
    TreeSnapshot tree;
    for (const auto& [name, state] : OldTree())
        if (state.isFolder) tree[name] = state;
    for (const ProductFile& file : files) {
        if (file.inNew) tree[file.name] = FileState{false, file.newData, file.newTime};
        // Changed and removed files count as replaced; unchanged and added ones never get a
        // backup.
        bool replaced = file.inOld && (!file.inNew || file.oldData != file.newData);
        // With oldVersion "1.0", "readme.txt" keeps its old contents as "readme.txt.1.0.old", with
        // the old time.
        if (replaced && backupsKept)
            tree[file.name + "." + oldVersion + ".old"] = FileState{false, file.oldData, file.oldTime};
    }
    return tree;
}

// Example with blockSize 64: old holds 256 bytes; new holds old bytes 0-127, then 64 bytes
// matching no old block, then old bytes 192-255, then 10 bytes. The ops are CopyBlocks(0,2),
// LiteralBlock, CopyBlock(192), then a tail op for the 10 bytes and EndOp.
Bytes MakeRecord(const Bytes& oldData, const Bytes& newData, uint32_t blockSize)
{
    // Maps block contents to their byte offset; emplace keeps the first offset when the same block
    // occurs twice, and a short last old block is not indexed.
    std::map<Bytes, uint32_t> oldBlocks;
    // Old data shorter than one block gives an empty map, so every full new block becomes literal.
    for (size_t at = 0; at + blockSize <= oldData.size(); at += blockSize)
        oldBlocks.emplace(Bytes(oldData.begin() + at, oldData.begin() + at + blockSize), (uint32_t)at);

    std::vector<zev::DiffOp> ops;
    uint32_t copyStart = 0, copyCount = 0, literalCount = 0;
    Bytes literal;
    auto flushCopy = [&]() {
        if (copyCount == 1) ops.push_back(zev::CopyBlock(copyStart));
        if (copyCount > 1) ops.push_back(zev::CopyBlocks(copyStart, copyCount));
        copyCount = 0;
    };
    auto flushLiteral = [&]() {
        if (literalCount == 1) ops.push_back(zev::LiteralBlock(literal));
        if (literalCount > 1) ops.push_back(zev::LiteralBlocks(literalCount, literal));
        literalCount = 0;
        literal.clear();
    };
    size_t at = 0;
    for (; at + blockSize <= newData.size(); at += blockSize) {
        Bytes block(newData.begin() + at, newData.begin() + at + blockSize);
        auto found = oldBlocks.find(block);
        if (found != oldBlocks.end()) {
            flushLiteral();
            // copyStart is a byte offset and copyCount counts blocks; the run grows only when the
            // match starts right where the run ends.
            if (copyCount > 0 && found->second == copyStart + copyCount * blockSize) {
                ++copyCount;
            } else {
                flushCopy();
                copyStart = found->second;
                copyCount = 1;
            }
        } else {
            flushCopy();
            literal.insert(literal.end(), block.begin(), block.end());
            ++literalCount;
        }
    }
    flushCopy();
    flushLiteral();
    // at now stands at the first byte past the last full block, so the tail is shorter than
    // blockSize and may be empty.
    Bytes tail(newData.begin() + at, newData.end());
    if (!tail.empty()) {
        // The tail is copied only when it equals the last bytes of the old data; otherwise it is
        // written as a literal range.
        if (oldData.size() >= tail.size() && std::equal(tail.begin(), tail.end(), oldData.end() - tail.size()))
            ops.push_back(zev::CopyRange(uint32_t(oldData.size() - tail.size()), uint32_t(tail.size())));
        else
            ops.push_back(zev::LiteralRange(tail));
    }
    ops.push_back(zev::EndOp());
    return zev::WriteDiffRecord(blockSize, ops);
}

// The same size and seed always give the same bytes, so tests can rebuild expected contents.
Bytes PatternBytes(size_t size, uint32_t seed)
{
    Bytes out(size);
    // A linear congruential generator in 32-bit unsigned arithmetic; the seed is mixed in first so
    // that nearby seeds start far apart.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Each byte takes bits 16 to 23 of the state, since the cast keeps only the low byte of
        // state >> 16.
        out[i] = uint8_t(state >> 16);
    }
    return out;
}

// The package follows the stub image in the written file.
void WriteUpdateExe(const std::string& path, const Bytes& package)
{
    WriteFileBytes(path, zev::AppendToStub(StubImage(), package));
}

void WriteUpdateExe(const std::string& path, const zev::PackageDefinition& definition) { WriteUpdateExe(path, zev::WritePackage(definition)); }

// Only the header texts, the two versions and a fixed target folder with no base folder are set;
// the tables are left for FillTables.
zev::PackageDefinition BasicPackage(const std::string& targetFolder)
{
    zev::PackageDefinition definition;
    definition.title = "サンプルエディタ";
    definition.oldVersion = "1.0";
    definition.newVersion = "1.1";
    definition.copyright = "Copyright (C) 2024 サンプル工房";
    definition.folder.kind = FOLDER_FIXED;
    definition.folder.index = BASE_FOLDER_NONE;
    definition.folder.path = targetFolder;
    return definition;
}

// ---- Processes and windows -------------------------------------------------------------------

namespace {

// The program and its command line are code page 932, like every text of the tests; the process
// gets them in UTF-16, as the system hands them on whatever its ANSI code page.
bool StartProcess(const std::string& exe, const std::wstring& wideLine, DWORD flags, PROCESS_INFORMATION* info)
{
    // CreateProcessW may write into its command line, so the text is copied into a writable,
    // null-terminated buffer.
    std::vector<WCHAR> buffer(wideLine.begin(), wideLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    // No handles are inherited; the environment and current folder are those of the test process.
    return CreateProcessW(WideOf(exe).c_str(), buffer.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &startup, info) != FALSE;
}

}  // namespace

// The program's quoted path comes first in the command line, then the arguments.
int RunToEnd(const std::string& exe, const std::string& arguments)
{
    PROCESS_INFORMATION info;
    if (!StartProcess(exe, WideOf("\"" + exe + "\" " + arguments), CREATE_NO_WINDOW, &info)) return -1;
    DWORD code = DWORD(-1);
    // On a timeout the process is terminated and code stays DWORD(-1), which becomes -1; an exit
    // code of 0xFFFFFFFF reads the same.
    if (WaitForSingleObject(info.hProcess, kTimeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
    else TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return int(code);
}

// The path is quoted so that folders with spaces work; an empty tail adds no trailing space.
Process::Process(const std::string& exe, const std::string& commandTail, bool suspended)
{
    std::string commandLine = "\"" + exe + "\"";
    if (!commandTail.empty()) commandLine += " " + commandTail;
    if (!StartProcess(exe, WideOf(commandLine), suspended ? CREATE_SUSPENDED : 0, &info_)) {
        fprintf(stderr, "CreateProcess failed (error %lu): %s\n", (unsigned long)GetLastError(), exe.c_str());
        // Zeroed handles make started() false and keep the destructor and the other methods from
        // using stale handles.
        ZeroMemory(&info_, sizeof(info_));
    }
}

Process::Process(const std::string& exe, const std::wstring& commandTail)
{
    if (!StartProcess(exe, L"\"" + WideOf(exe) + L"\" " + commandTail, 0, &info_)) ZeroMemory(&info_, sizeof(info_));
}

// Kill runs before the handles are closed, because it needs hProcess to terminate and wait.
Process::~Process()
{
    Kill();
    if (info_.hThread != nullptr) CloseHandle(info_.hThread);
    if (info_.hProcess != nullptr) CloseHandle(info_.hProcess);
}

bool Process::Running() const
{
    // A zero wait that times out means the process has not ended; a suspended process also counts
    // as running.
    return info_.hProcess != nullptr && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

DWORD Process::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (info_.hProcess != nullptr) GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

bool Process::WaitForExit(DWORD timeoutMs)
{
    return info_.hProcess != nullptr && WaitForSingleObject(info_.hProcess, timeoutMs) == WAIT_OBJECT_0;
}

void Process::Resume()
{
    if (info_.hThread != nullptr) ResumeThread(info_.hThread);
}

// TerminateProcess does not wait, so the wait of up to ten seconds lets the process end and
// release its files before callers go on.
void Process::Kill()
{
    if (!Running()) return;
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 10000);
}

namespace {

// The process id in the name keeps test processes running side by side from sharing one copy; an
// existing copy is overwritten, and a failed copy goes unreported.
std::string CopyOfFakeProduct(const std::string& folder)
{
    std::string path = folder + "sample_editor_" + std::to_string(GetCurrentProcessId()) + ".exe";
    CopyFileW(WideOf(BinaryPath("tests/fake_product.exe")).c_str(), WideOf(path).c_str(), FALSE);
    return path;
}

}  // namespace

// Members are built in declaration order, so exePath_ and stopFile_ exist before process_ uses
// them; reordering the declarations would break this.
RunningProduct::RunningProduct(const std::string& folder, const std::string& title)
    : exePath_(CopyOfFakeProduct(folder)),
      stopFile_(folder + "stop-product"),
      process_(exePath_, "\"" + title + "\" ZevE2EProduct 120 \"" + stopFile_ + "\""),
      title_(title)
{
}

RunningProduct::~RunningProduct() { process_.Kill(); }

// Polls up to 500 times at 20 ms, about ten seconds, for any top-level window with the title,
// whichever process owns it.
bool RunningProduct::WaitUntilShown()
{
    for (int i = 0; i < 500; ++i) {
        if (FindWindowW(nullptr, zevtest::WideOf(title_).c_str()) != nullptr) return true;
        Sleep(20);
    }
    return false;
}

// Writes an empty file at the path the product got on its command line.
void RunningProduct::Stop() { WriteFileText(stopFile_, ""); }
bool RunningProduct::WaitForExit() { return process_.WaitForExit(kTimeoutMs); }
// When the path has no backslash, rfind gives npos and npos + 1 wraps to 0, so the whole path is
// returned.
std::string RunningProduct::exeName() const { return exePath_.substr(exePath_.rfind('\\') + 1); }

// Each open succeeds while nobody holds the file exclusively; the handle is closed at once and the
// check repeats.
bool WaitUntilLocked(const std::string& path, const Process& locker)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < kTimeoutMs; Sleep(20)) {
        if (!locker.Running()) {
            fprintf(stderr, "the lock helper ended (exit code 0x%lX) or never started\n", (unsigned long)locker.ExitCode());
            return false;
        }
        HANDLE file = CreateFileW(WideOf(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        // A sharing violation means the locker holds the file; any other error, such as a missing
        // file, ends the wait with false.
        if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
        CloseHandle(file);
    }
    return false;
}

namespace {

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

// EnumWindows callback; it returns TRUE so that enumeration goes on over every top-level window.
BOOL CALLBACK CollectWindow(HWND window, LPARAM data)
{
    WindowSearch* search = (WindowSearch*)data;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId) search->found.push_back(window);
    return TRUE;
}

// Only visible windows of the standard dialog class count; the kinds are told apart by which
// control ids they contain.
bool IsKind(HWND window, Dialog kind)
{
    if (ClassOf(window) != "#32770" || !IsWindowVisible(window)) return false;
    bool progress = GetDlgItem(window, 1016) != nullptr, password = GetDlgItem(window, 1017) != nullptr;
    bool folder = GetDlgItem(window, IDC_FOLDER) != nullptr, document = GetDlgItem(window, IDC_DOCUMENT) != nullptr;
    switch (kind) {
    case Dialog::Progress: return progress;
    case Dialog::Password: return password;
    case Dialog::Folder: return folder;
    case Dialog::Document: return document;
    case Dialog::MessageBox:
        // A message box is the fallback: none of the four markers, but the text control present.
        return !progress && !password && !folder && !document && GetDlgItem(window, kMessageBoxTextId) != nullptr;
    }
    return false;
}

}  // namespace

// The windows come back in the order EnumWindows gives them, so Find returns the first match in
// that order.
std::vector<HWND> TopLevelWindows(DWORD processId)
{
    WindowSearch search{processId, {}};
    EnumWindows(CollectWindow, (LPARAM)&search);
    return search.found;
}

std::string ClassOf(HWND window)
{
    char name[256] = "";
    GetClassNameA(window, name, sizeof(name));
    return name;
}

std::string TextOf(HWND window)
{
    if (window == nullptr) return std::string();
    // WM_GETTEXTLENGTH is no guide here (a rich edit of another process may answer 0), so the
    // buffer grows until the text leaves room to spare.
    // The text is read in UTF-16 and turned into code page 932 here, whatever the system's ANSI
    // code page: what the updater shows is compared with its Japanese texts on any locale.
    for (size_t size = 4096;; size *= 4) {
        // Sizes go 4096, 16384, 65536 and so on; a text of 4094 characters in 4096 fails the room
        // test and is read again with 16384.
        std::vector<WCHAR> buffer(size, L'\0');
        DWORD_PTR copied = 0;
        if (!SendMessageTimeoutW(window, WM_GETTEXT, size, (LPARAM)buffer.data(), SMTO_ABORTIFHUNG, 5000, &copied))
            return std::string();
        buffer.back() = L'\0';
        std::wstring wide(buffer.data());
        // Stops once the text leaves at least two spare characters, or once the buffer reaches 16M
        // characters, whatever the text's length.
        if (wide.size() + 2 < size || size >= (16u << 20)) return zevtest::TextOf(wide);
    }
}

std::string ControlText(HWND dialog, int id) { return TextOf(GetDlgItem(dialog, id)); }

// The send gives up after five seconds on a hung window; the result is not checked.
void SetControlText(HWND dialog, int id, const std::string& text)
{
    DWORD_PTR result = 0;
    std::wstring wide = zevtest::WideOf(text);
    SendMessageTimeoutW(GetDlgItem(dialog, id), WM_SETTEXT, 0, (LPARAM)wide.c_str(), SMTO_ABORTIFHUNG, 5000, &result);
}

// "a\r\n\r\nb" gives "a", "" and "b"; a lone LF also breaks a line, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // A CR followed by LF is one break, not two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    // A final break adds no empty line, so "a\r\n" gives just "a".
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// ---- The updater -----------------------------------------------------------------------------

Updater::Updater(const std::string& exe, bool automatic) : process_(exe, automatic ? "-f" : "") {}

Updater::Updater(const std::string& exe, const char* commandTail) : process_(exe, commandTail) {}

// The process starts suspended, so the hook is in place before the main thread runs any message.
Updater::Updater(const std::string& exe, const HoldPoint& point) : process_(exe, "-f", true)
{
    // When the process did not start there is nothing to hook; the members stay null and
    // HoldPointReached reads false.
    if (!process_.started()) return;
    // The dialog runs on the main thread: hooked before it runs, no event can pass unseen.
    char name[64];
    snprintf(name, sizeof(name), EVENT_HOLD_MAPPING_FORMAT, (unsigned long)process_.id());
    // The mapping name is built from the updater's process id, so each updater under test has a
    // plan of its own.
    holdMapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(EventHoldPlan), name);
    EventHoldPlan* plan = holdMapping_ == nullptr ? nullptr
        : (EventHoldPlan*)MapViewOfFile(holdMapping_, FILE_MAP_WRITE, 0, 0, sizeof(EventHoldPlan));
    // The DLL is loaded here only to find the hook procedure; SetWindowsHookExA then has the
    // system load the same module into the updater's thread.
    HMODULE hook = LoadLibraryA(BinaryPath("tests/event_hold.dll").c_str());
    FARPROC procedure = hook == nullptr ? nullptr : GetProcAddress(hook, "EventHoldHook");
    if (plan != nullptr && procedure != nullptr) {
        ZeroMemory(plan, sizeof(*plan));
        plan->atEvent = point.at;
        // The status line names the file as the dialog shows it.
        FormatWithText(plan->status, sizeof(plan->status), EventStatusFormat(point.started),
                       FindFileName(point.path.c_str()));
        plan->action = point.action == HoldPoint::Exit ? EVENT_HOLD_EXIT : EVENT_HOLD_CANCEL;
        // WH_CALLWNDPROCRET calls the hook after each window procedure on that thread returns,
        // which is where the plan's event is seen.
        holdHook_ = SetWindowsHookExA(WH_CALLWNDPROCRET, (HOOKPROC)procedure, hook, process_.mainThreadId());
    }
    holdPlan_ = plan;
    // When the mapping, the DLL or the hook fails, the run goes on without a hold, and a test
    // waiting for HoldPointReached will see false.
    if (holdHook_ == nullptr) fprintf(stderr, "the hold hook could not be placed (error %lu)\n", GetLastError());
    // Resumed in every case, so the updater never stays suspended.
    process_.Resume();
}

// The hook is removed and the shared plan released before process_'s destructor runs, which then
// kills the updater if it still runs.
Updater::~Updater()
{
    if (holdHook_ != nullptr) UnhookWindowsHookEx(holdHook_);
    if (holdPlan_ != nullptr) UnmapViewOfFile(holdPlan_);
    if (holdMapping_ != nullptr) CloseHandle(holdMapping_);
}

// acted is written inside the updater and read through the shared view.
bool Updater::HoldPointReached()
{
    return holdPlan_ != nullptr && ((EventHoldPlan*)holdPlan_)->acted != 0;
}

HWND Updater::Find(Dialog kind)
{
    for (HWND window : TopLevelWindows(process_.id()))
        if (IsKind(window, kind)) return window;
    return nullptr;
}

// Gives up at once when the process has ended; with a timeout of 0 it still checks once.
HWND Updater::WaitFor(Dialog kind, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = Find(kind);
        if (window != nullptr) return window;
        // Returns null rather than waiting out the timeout once the updater has ended.
        if (!process_.Running() || Elapsed(start) >= timeoutMs) return nullptr;
        Sleep(kPollMs);
    }
}

HWND Updater::progress()
{
    // The cached handle is checked with IsWindow because the dialog may have been destroyed since
    // it was found.
    if (progress_ == nullptr || !IsWindow(progress_)) progress_ = WaitFor(Dialog::Progress);
    return progress_;
}

// Each reader goes through progress(), so it may wait up to kTimeoutMs for the dialog; with no
// dialog GetDlgItem gives null and the text reads empty.
std::string Updater::Caption() { return TextOf(progress()); }
std::string Updater::TitleLine() { return ControlText(progress(), 1010); }
std::string Updater::CopyrightLine() { return ControlText(progress(), 1011); }
std::string Updater::StatusLine() { return ControlText(progress(), IDC_STATUS); }
std::string Updater::FilePercent() { return ControlText(progress(), 1014); }
std::string Updater::TotalPercent() { return ControlText(progress(), 1015); }
std::string Updater::LogText() { return ControlText(progress(), 1016); }
std::vector<std::string> Updater::LogLines() { return SplitLines(LogText()); }
std::string Updater::ButtonText() { return ControlText(progress(), IDCANCEL); }
bool Updater::ButtonEnabled() { return IsWindowEnabled(GetDlgItem(progress(), IDCANCEL)) != FALSE; }
bool Updater::BackupBoxEnabled() { return IsWindowEnabled(GetDlgItem(progress(), 1019)) != FALSE; }

// If the send fails or times out, state stays 0 and the box reads unchecked.
bool Updater::BackupBoxChecked()
{
    DWORD_PTR state = 0;
    SendMessageTimeoutA(GetDlgItem(progress(), 1019), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
    return state == BST_CHECKED;
}

// The whole log is read and split again on every poll, so a line that appears and then scrolls
// away between polls can be missed.
bool Updater::WaitForLogLine(const std::string& line, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<std::string> lines = LogLines();
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
        if (!process_.Running()) {
            fprintf(stderr, "the updater ended (exit code 0x%lX) before its log showed: %s\n",
                    (unsigned long)process_.ExitCode(), line.c_str());
            return false;
        }
        if (Elapsed(start) >= timeoutMs) {
            fprintf(stderr, "the log did not show within %lu ms: %s\n", (unsigned long)timeoutMs, line.c_str());
            return false;
        }
        Sleep(kPollMs);
    }
}

// The end is the button reading Close and being enabled; a button that reads Close while still
// disabled is not the end.
bool Updater::WaitForEnd(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (ButtonText() == kCloseButton && ButtonEnabled()) return true;
        if (!process_.started() || !process_.Running() || Elapsed(start) >= timeoutMs) break;
        Sleep(kPollMs);
    }
    // Say why, since the callers only assert the answer.
    if (!process_.started())
        fprintf(stderr, "the updater did not start (CreateProcess)\n");
    else if (!process_.Running())
        fprintf(stderr, "the updater ended (exit code 0x%lX) before its button read Close\n", (unsigned long)process_.ExitCode());
    else
        fprintf(stderr, "the updater's button did not read Close within %lu ms\n", (unsigned long)timeoutMs);
    return false;
}

// With no control of that id, only the dialog's enabled state is waited on and the click carries a
// null handle.
bool Updater::Press(HWND dialog, int id)
{
    if (dialog == nullptr) return false;
    HWND button = GetDlgItem(dialog, id);
    DWORD start = GetTickCount();
    // A user waits for the window to take input (a modal box on top of it may still be closing).
    while (!IsWindowEnabled(dialog) || (button != nullptr && !IsWindowEnabled(button))) {
        if (!IsWindow(dialog) || Elapsed(start) >= kPressWaitMs) return false;
        Sleep(kPollMs);
    }
    // Posting rather than sending returns before the click is handled, so a modal box the click
    // opens cannot block the test; true means only that the message was queued.
    return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button) != FALSE;
}

// Only boxes owned by owner count; one start time bounds both finding the box and waiting for it
// to close, together at most kTimeoutMs.
bool Updater::DismissMessageBox(HWND owner, std::string* text)
{
    DWORD start = GetTickCount();
    for (;;) {
        for (HWND window : TopLevelWindows(process_.id())) {
            if (!IsKind(window, Dialog::MessageBox) || GetWindow(window, GW_OWNER) != owner) continue;
            // The text is read before OK is pressed, while the box still exists.
            if (text != nullptr) *text = ControlText(window, kMessageBoxTextId);
            if (!Press(window, IDOK)) return false;
            // Wait for the box to go, so that the owner takes input again.
            while (IsWindow(window) && Elapsed(start) < kTimeoutMs) Sleep(kPollMs);
            return !IsWindow(window);
        }
        if (!process_.Running() || Elapsed(start) >= kTimeoutMs) return false;
        Sleep(kPollMs);
    }
}

// progress() may itself wait for the progress dialog before the owner check is made.
bool Updater::AnswerConfirmation(bool yes, std::string* text, std::string* caption)
{
    HWND box = WaitFor(Dialog::MessageBox);
    // A box owned by another window, such as the password dialog, is refused even if it shows.
    if (box == nullptr || GetWindow(box, GW_OWNER) != progress()) return false;
    if (text != nullptr) *text = ControlText(box, kMessageBoxTextId);
    if (caption != nullptr) *caption = TextOf(box);
    return Press(box, yes ? IDYES : IDNO);
}

// The edit text is set with WM_SETTEXT, which is not typing, before OK is posted.
bool Updater::TypeAndConfirm(Dialog kind, const std::string& text)
{
    HWND dialog = WaitFor(kind);
    if (dialog == nullptr) return false;
    SetControlText(dialog, EditIdOf(kind), text);
    return Press(dialog, IDOK);
}

// When no dialog of the kind shows, WaitFor gives null and Press returns false.
bool Updater::CancelDialog(Dialog kind) { return Press(WaitFor(kind), IDCANCEL); }

// Waits until the dialog is destroyed, so the next step sees the window that follows it.
bool Updater::CloseDocument(std::string* text)
{
    HWND dialog = WaitFor(Dialog::Document);
    if (dialog == nullptr) return false;
    if (text != nullptr) *text = ControlText(dialog, 1022);
    if (!Press(dialog, IDOK)) return false;
    DWORD start = GetTickCount();
    while (IsWindow(dialog) && Elapsed(start) < kTimeoutMs) Sleep(kPollMs);
    return !IsWindow(dialog);
}

// A disabled box is refused, as it would be for a user.
bool Updater::SetBackupBox(bool checked)
{
    HWND box = GetDlgItem(progress(), 1019);
    if (box == nullptr || !IsWindowEnabled(box)) return false;
    DWORD_PTR result = 0;
    // BM_SETCHECK sets the state directly; no click is posted.
    return SendMessageTimeoutA(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0, SMTO_ABORTIFHUNG, 5000,
                               &result) != 0;
}

// Fails while the button reads Close, so Cancel is pressed only during the run.
bool Updater::PressCancel() { return ButtonText() == kCancelButton && Press(progress(), IDCANCEL); }

// True only if the process also ends within kTimeoutMs of the click.
bool Updater::PressClose()
{
    if (ButtonText() != kCloseButton || !Press(progress(), IDCANCEL)) return false;
    return process_.WaitForExit(kTimeoutMs);
}

// The folder is snapshotted at call time; an empty result means equal trees.
std::string Compare(const TreeSnapshot& expected, const std::string& folder)
{
    return DescribeDifference(expected, SnapshotTree(folder));
}

// ---- Scenario fixture ------------------------------------------------------------------------

const char* const kIntegrityLine = "差分ファイルの整合性をチェックしています...";
const char* const kReadingLine = "差分ファイルの情報を取得しています...";
const char* const kVerifyMd5Line = "旧バージョンのファイルを確認しています[MD5チェックサム]...";
const char* const kDoneLine = "差分ファイルの適用が終了しました.";
const char* const kCancelledLine = "差分ファイルの適用がキャンセルされました.";
const char* const kCancellingLine = "差分ファイルの適用を中止しています...";
const char* const kClosingErrorLine = "差分ファイルの適用中にエラーが発生しました.";
const char* const kRollbackBeginLine = "作業途中のファイルを元に戻しています...";
const char* const kRollbackEndLine = "作業途中のファイルを元に戻しました.";

std::string OpeningLine(const std::string& exe) { return "差分ファイル [" + exe + "]"; }
std::string TargetLine(const std::string& folder) { return "差分を適用するフォルダ [" + folder + "]"; }
// These texts must match the updater's log byte for byte in code page 932, because WaitForLogLine
// compares whole lines.
std::string VerifyMd5Line(const std::string& path) { return "　　--> [" + path + "] MD5チェックサムを計算中..."; }
std::string UpdatingLine(const std::string& path) { return "[" + path + "] 更新中です..."; }
std::string AddingLine(const std::string& path) { return "[" + path + "] 新規に追加中です..."; }
std::string DeletingLine(const std::string& path) { return "[" + path + "] 削除中です..."; }

// The old engine has 6000 bytes and the new one 6777; with the default block size of 64 the
// changed bytes 2000-2099 lie only in the blocks at 1984 and 2048, and the record ends with a
// 57-byte tail.
void FillSampleProduct(Product& product)
{
    Bytes engine = PatternBytes(6000, 1);
    Bytes newEngine = engine;
    for (size_t i = 2000; i < 2100; ++i) newEngine[i] ^= 0x5A;  // a changed stretch in the middle
    Bytes appended = PatternBytes(777, 2);
    newEngine.insert(newEngine.end(), appended.begin(), appended.end());

    product.Changed("readme.txt", MakeBytes("サンプルエディタ 1.0\r\n"), MakeBytes("サンプルエディタ 1.1\r\n新機能があります。\r\n"));
    product.Changed("bin\\engine.dll", engine, newEngine);
    product.Changed("data\\設定.ini", MakeBytes("[表示]\r\n文字=9\r\n"), MakeBytes("[表示]\r\n文字=10\r\n色=青\r\n"));
    product.Changed("表示\\画面.txt", PatternBytes(300, 3), PatternBytes(420, 4));
    product.Unchanged("bin\\core.dll", PatternBytes(1000, 5));
    product.Added("新機能.txt", MakeBytes("新しい機能の説明\r\n"));
    product.Added("bin\\plugin.dat", PatternBytes(3000, 6));
    product.Removed("old_notes.txt", MakeBytes("obsolete\r\n"));
    product.Removed("docs\\古い説明.txt", MakeBytes("古い説明\r\n"));
}

// temp.path() is joined directly with the names, so it ends with a separator; target is created
// empty here and filled by Build.
Scenario::Scenario()
{
    target = temp.path() + "製品\\";
    exe = temp.path() + "update.exe";
    CreateDirectoryW(WideOf(target).c_str(), nullptr);
    definition = BasicPackage(target);
}

// Tables use the default block size of 64; settings such as verificationMode must be set before
// this call because the fingerprints depend on them.
void Scenario::Build()
{
    product.WriteOld(target);
    product.FillTables(definition);
    WriteUpdateExe(exe, definition);
}

// The reference points into product.files, so adding files afterwards may leave it dangling.
ProductFile& Scenario::FileNamed(const std::string& name)
{
    for (ProductFile& file : product.files)
        if (file.name == name) return file;
    throw std::runtime_error("no such product file: " + name);
}

// Without reachedTables only the exe's line and the integrity check line are expected.
std::vector<std::string> Scenario::OpeningLines(bool reachedTables) const
{
    std::vector<std::string> lines = {OpeningLine(exe), kIntegrityLine};
    if (reachedTables) {
        lines.push_back(TargetLine(target));
        lines.push_back(kReadingLine);
    }
    return lines;
}

// Added files get no checksum line, since there is no old file to check; within each group the
// entries keep the order in which FillTables listed them.
std::vector<std::string> Scenario::ApplyLines() const
{
    std::vector<std::string> lines = {kVerifyMd5Line};
    for (const zev::UpdateEntry& entry : definition.updates) lines.push_back(VerifyMd5Line(target + entry.name));
    for (const zev::DeleteEntry& entry : definition.deletes) lines.push_back(VerifyMd5Line(target + entry.name));
    for (const zev::UpdateEntry& entry : definition.updates) lines.push_back(UpdatingLine(target + entry.name));
    for (const zev::AddEntry& entry : definition.adds) lines.push_back(AddingLine(target + entry.name));
    for (const zev::DeleteEntry& entry : definition.deletes) lines.push_back(DeletingLine(target + entry.name));
    return lines;
}

}  // namespace e2e
