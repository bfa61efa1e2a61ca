/*
 * Implements the Windows test helpers: text conversion between code page 932 and UTF-16, file and
 * folder operations through the wide calls, tree snapshots and their comparison, heap measurement,
 * AppState setup, an event recorder, and package files on disk. Each helper that takes a path
 * converts it with WideOf just before the system call. The recorder's constructor makes itself the
 * context of its sink and progress tables. MakeUpdateContext hands those tables to the engine, so
 * every event the engine reports lands in the recorder's list. PackageFile writes the padded
 * package once, and Open layers a window source over a fresh handle on each call.
 */
#include "tests/helpers/test_support.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/file_io.h"
#include "support/file_stream.h"
#include "support/restore_journal.h"

namespace zevtest {

std::wstring WideOf(const std::string& text)
{
    // The buffer holds one unit per input byte plus the terminator; with length -1 the returned
    // count includes that terminator, so "ab" gives 3 and is cut to 2, and a failure (0) gives an
    // empty string.
    std::wstring wide(text.size() + 1, L'\0');
    int units = MultiByteToWideChar(932, 0, text.c_str(), -1, &wide[0], (int)wide.size());
    wide.resize(units > 0 ? units - 1 : 0);
    return wide;
}

std::string TextOf(const std::wstring& wide)
{
    // Two bytes per UTF-16 unit plus the terminator leave room for double-byte characters; as in
    // WideOf, the count includes the terminator and a failure yields an empty string.
    std::string text(2 * wide.size() + 1, '\0');
    int bytes = WideCharToMultiByte(932, 0, wide.c_str(), -1, &text[0], (int)text.size(), NULL, NULL);
    text.resize(bytes > 0 ? bytes - 1 : 0);
    return text;
}

namespace {

// Prefixes the drive and turns each slash around, so "/src/a" becomes "Z:\src\a".
std::string UnixToWindows(const std::string& unixPath)
{
    std::string out = "Z:" + unixPath;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// Joins the two 32-bit halves into one 100-nanosecond count, the form SetLastWriteTime splits back
// apart.
uint64_t ToU64(const FILETIME& time)
{
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Walks depth first and keys each entry by its path below root; a folder recurses with a trailing
// backslash, so its children get keys such as "dir\file". A folder whose search fails adds
// nothing, and ReadFileBytes throws on an unreadable file.
void Snapshot(const std::string& root, const std::string& relative, TreeSnapshot& out)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WideOf(root + relative + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = TextOf(found.cFileName);
        // Skips the two pseudo entries, which would otherwise make the recursion revisit the same
        // folder or climb above root.
        if (name == "." || name == "..") continue;
        std::string path = relative + name;
        FileState state;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            state.isFolder = true;
            out[path] = state;
            Snapshot(root, path + "\\", out);
        } else {
            state.contents = ReadFileBytes(root + path);
            state.lastWriteTime = ToU64(found.ftLastWriteTime);
            out[path] = state;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The callbacks get the EventRecorder back through their context pointer; posted events carry the
// flag that marks the final event.
void RecordSent(void* context, EventCode code, intptr_t argument)
{
    ((EventRecorder*)context)->Record(code, (LPARAM)argument);
}

void RecordPosted(void* context, EventCode code, intptr_t argument)
{
    ((EventRecorder*)context)->Record(code, (LPARAM)argument, true);
}

void RecordProgress(void* context, uint32_t permille)
{
    ((EventRecorder*)context)->Record(EV_FILE_PROGRESS, (LPARAM)permille);
}

// Filled by SystemAllocatorInit on the first MakeUpdateContext call and shared by every context
// made after it.
BlockAllocator g_systemMemory = {nullptr, nullptr, nullptr};

}  // namespace

TempFolder::TempFolder()
{
    WCHAR wideBase[MAX_PATH];
    GetTempPathW(MAX_PATH, wideBase);
    std::string base = TextOf(wideBase);
    // The static counter gives each folder made in this process a new name, and the loop moves
    // past any name that already exists.
    static unsigned counter = 0;
    for (;;) {
        char name[MAX_PATH];
        snprintf(name, sizeof(name), "%szevtest-%lu-%u\\", base.c_str(), GetCurrentProcessId(), ++counter);
        if (CreateDirectoryW(WideOf(name).c_str(), nullptr)) {
            path_ = name;
            return;
        }
    }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

// Removes depth first: each file loses its read-only attribute before deletion, each subfolder is
// emptied by recursion, and the folder itself goes last; failures are ignored, and an empty path
// does nothing.
void RemoveTree(const std::string& folder)
{
    std::string root = folder;
    if (root.empty()) return;
    if (root.back() != '\\') root += '\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WideOf(root + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = TextOf(found.cFileName);
            if (name == "." || name == "..") continue;
            std::string path = root + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                SetFileAttributesW(WideOf(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(WideOf(path).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(WideOf(root).c_str());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    HANDLE file = CreateFileW(WideOf(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
    DWORD written = 0;
    // An empty vector skips WriteFile; written stays 0, which matches the size, so an empty file
    // results.
    BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

void WriteFileText(const std::string& path, const std::string& text) { WriteFileBytes(path, MakeBytes(text)); }

Bytes ReadFileBytes(const std::string& path)
{
    HANDLE file = CreateFileW(WideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    // Only the low 32 bits of the size are read.
    DWORD size = GetFileSize(file, nullptr);
    Bytes bytes(size);
    DWORD read = 0;
    // As in WriteFileBytes, an empty file skips the call and passes the check with read at 0.
    BOOL ok = size == 0 || ReadFile(file, bytes.data(), size, &read, nullptr);
    CloseHandle(file);
    if (!ok || read != size) throw std::runtime_error("cannot read " + path);
    return bytes;
}

bool PathExists(const std::string& path) { return GetFileAttributesW(WideOf(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

uint64_t GetLastWriteTime(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WideOf(path).c_str(), GetFileExInfoStandard, &data))
        throw std::runtime_error("cannot stat " + path);
    return ToU64(data.ftLastWriteTime);
}

void SetLastWriteTime(const std::string& path, uint64_t time)
{
    HANDLE file = CreateFileW(WideOf(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)time;
    ft.dwHighDateTime = (DWORD)(time >> 32);
    // Only the last-write time changes; the null creation and access times keep their values.
    BOOL ok = SetFileTime(file, nullptr, nullptr, &ft);
    CloseHandle(file);
    if (!ok) throw std::runtime_error("cannot set the time of " + path);
}

bool SeekTo(HANDLE file, DWORD position)
{
    LONG high = 0;
    // INVALID_SET_FILE_POINTER is also a legal low offset, so only a nonzero last error marks
    // failure; clearing it first keeps an earlier error from being taken for this one.
    SetLastError(NO_ERROR);
    return !(SetFilePointer(file, (LONG)position, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
             GetLastError() != NO_ERROR);
}

Bytes MakeBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes StringField(const std::string& text)
{
    // EXPECT_LE marks the test failed but lets it go on.
    EXPECT_LE(text.size(), PACKAGE_STRING_MAX);
    Bytes out{(uint8_t)text.size()};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TreeSnapshot SnapshotTree(const std::string& folder)
{
    TreeSnapshot out;
    std::string root = folder;
    // The trailing backslash makes every key relative to folder.
    if (!root.empty() && root.back() != '\\') root += '\\';
    Snapshot(root, "", out);
    return out;
}

void WriteTree(const TreeSnapshot& tree, const std::string& folder)
{
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const auto& [name, state] : tree) {  // a folder sorts before what it holds
        if (state.isFolder) {
            CreateDirectoryA((folder + name).c_str(), nullptr);
            continue;
        }
        // The time is set after the write, since writing the contents changes the last-write time.
        WriteFileBytes(folder + name, state.contents);
        SetLastWriteTime(folder + name, state.lastWriteTime);
    }
}

// Each line is "missing", "changed" or "extra" with a path; an empty result means the snapshots
// are equal.
std::string DescribeDifference(const TreeSnapshot& before, const TreeSnapshot& after)
{
    std::string out;
    for (const auto& [path, state] : before) {
        auto it = after.find(path);
        if (it == after.end()) out += "missing: " + path + "\n";
        else if (!(it->second == state)) out += "changed: " + path + "\n";
    }
    for (const auto& [path, state] : after)
        if (before.find(path) == before.end()) out += "extra: " + path + "\n";
    return out;
}

namespace {

// HeapLock keeps other threads from changing the heap during the walk; a null lpData starts the
// walk at the first entry, and only busy, that is allocated, entries reach visit.
template <typename Visit>
void WalkBusyBlocks(HANDLE heap, Visit visit)
{
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = nullptr;
    HeapLock(heap);
    while (HeapWalk(heap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) visit(entry);
    HeapUnlock(heap);
}

}  // namespace

size_t BusyHeapBlocks(HANDLE heap)
{
    size_t count = 0;
    WalkBusyBlocks(heap, [&](const PROCESS_HEAP_ENTRY&) { ++count; });
    return count;
}

SIZE_T BusyHeapBytes(HANDLE heap)
{
    SIZE_T total = 0;
    WalkBusyBlocks(heap, [&](const PROCESS_HEAP_ENTRY& entry) { total += entry.cbData; });
    return total;
}

void InitAppState(AppState* app)
{
    // Every field not set below starts at zero.
    ZeroMemory(app, sizeof(*app));
    app->heap = HeapCreate(0, 0, 0);
    app->instance = GetModuleHandleA(nullptr);
    app->journal = JournalCreate();
    app->workerThread = INVALID_HANDLE_VALUE;
    lstrcpyA(app->title, ZEV_PRODUCT_NAME);
}

void DestroyAppState(AppState* app)
{
    JournalDestroy(app->journal);
    app->journal = nullptr;
    // The heap pointer is cleared after destruction, so a second call skips HeapDestroy.
    if (app->heap != nullptr) HeapDestroy(app->heap);
    app->heap = nullptr;
}

// The codes whose argument points to a text; Record copies that text so it outlives the caller's
// buffer.
bool IsTextEvent(UINT code)
{
    switch (code) {
    case EV_SET_TITLE:
    case EV_VERIFY_MD5_FILE:
    case EV_VERIFY_DATE_FILE:
    case EV_UPDATING_FILE:
    case EV_ADDING_FILE:
    case EV_DELETING_FILE:
    case EV_CHECKING_RUNNING:
    case EV_SET_CAPTION:
    case EV_RECOVERING_FILE:
    case EV_RECOVERY_FAILED:
    case EV_VERSION_FOUND:
    case EV_ALREADY_NEW:
        return true;
    default:
        return false;
    }
}

namespace {

int IsRecorderCancelled(void* context)
{
    return ((const EventRecorder*)context)->IsCancelSet();
}

}  // namespace

EventRecorder::EventRecorder()
{
    sink_ = {RecordSent, RecordPosted, this};
    progress_ = {RecordProgress, IsRecorderCancelled, this};
}

// Count runs after the push, so it includes this event: with CancelOn(code, 2) the flag is set
// exactly when the second such event arrives, and not on later ones.
void EventRecorder::Record(UINT code, LPARAM value, bool posted)
{
    RecordedEvent event{code, value, std::string(), posted};
    if (IsTextEvent(code) && value != 0) event.text = (const char*)value;
    events_.push_back(event);
    if (cancelCode_ != 0 && code == cancelCode_ && Count(code) == cancelNth_)
        InterlockedExchange(cancelFlag_ != nullptr ? cancelFlag_ : &cancel_, 1);
}

std::vector<LPARAM> EventRecorder::Values(UINT code) const
{
    std::vector<LPARAM> out;
    for (const RecordedEvent& e : events_)
        if (e.code == code) out.push_back(e.value);
    return out;
}

std::vector<std::string> EventRecorder::Texts(UINT code) const
{
    std::vector<std::string> out;
    for (const RecordedEvent& e : events_)
        if (e.code == code) out.push_back(e.text);
    return out;
}

size_t EventRecorder::Count(UINT code) const
{
    size_t n = 0;
    for (const RecordedEvent& e : events_)
        if (e.code == code) ++n;
    return n;
}

// Replaces any earlier trigger; a code of 0 disables it.
void EventRecorder::CancelOn(UINT code, size_t nth, volatile LONG* flag)
{
    cancelCode_ = code;
    cancelNth_ = nth;
    cancelFlag_ = flag;
}

// The recorder must outlive the context, which points into its sink and progress tables.
UpdateContext MakeUpdateContext(AppState* app, const EventRecorder* recorder)
{
    if (g_systemMemory.allocate == nullptr) SystemAllocatorInit(&g_systemMemory);
    return UpdateContext{TargetFolderOf(app), app->oldVersion, app->journal, nullptr, recorder->sink(), recorder->progress(),
                         &g_systemMemory, 0};
}

PackageFile::PackageFile(const std::string& path, const Bytes& package) : path_(path)
{
    // PACKAGE_OFFSET zero bytes come first, so the package starts at that offset; packageSize_
    // counts only the package.
    Bytes image(PACKAGE_OFFSET, 0);
    image.insert(image.end(), package.begin(), package.end());
    WriteFileBytes(path, image);
    packageSize_ = (DWORD)package.size();
}

PackageFile::~PackageFile()
{
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

ByteSource* PackageFile::Open()
{
    // Closing the earlier handle first lets repeated Open calls reuse one slot; the window starts
    // at PACKAGE_OFFSET with the largest length.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = OpenForRead(path_.c_str(), FILE_SHARE_READ);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path_);
    FileSourceInit(&file_, handle_);
    WindowSourceInit(&window_, &file_, PACKAGE_OFFSET, 0xFFFFFFFFu);
    return &window_.source;
}

// Joins the configured tree root and the relative path with a slash, then turns the result into a
// Z: path.
std::string SourcePath(const std::string& relative) { return UnixToWindows(std::string(ZEV_SOURCE_DIR) + "/" + relative); }
std::string BinaryPath(const std::string& relative) { return UnixToWindows(std::string(ZEV_BINARY_DIR) + "/" + relative); }

}  // namespace zevtest
