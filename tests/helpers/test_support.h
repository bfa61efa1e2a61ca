// Shared fixtures for the Windows unit tests: temporary folders, files, package files and an
// event recorder that stands in for the progress dialog.
#ifndef ZEV_TEST_SUPPORT_H
#define ZEV_TEST_SUPPORT_H

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "authoring/lib/package_writer.h"
#include "engine/update_context.h"
#include "support/block_allocator.h"
#include "support/byte_stream.h"
#include "support/event_sink.h"

namespace zevtest {

using zev::Bytes;

// A fresh folder under the temp folder, removed with everything in it on destruction.
// path() ends with a backslash.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }
private:
    std::string path_;
};

// Code page 932 texts (the tests' literals, and paths on a 932 system) and UTF-16, both ways. The
// helpers below take their paths in 932 and reach the files through the wide calls, so that they
// name the same files whatever the system's ANSI code page.
std::wstring WideOf(const std::string& text);
std::string TextOf(const std::wstring& wide);

void RemoveTree(const std::string& folder);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
void WriteFileText(const std::string& path, const std::string& text);
Bytes ReadFileBytes(const std::string& path);
bool PathExists(const std::string& path);
uint64_t GetLastWriteTime(const std::string& path);
void SetLastWriteTime(const std::string& path, uint64_t time);
Bytes MakeBytes(const std::string& text);
// A package string field: its length byte, then its bytes (at most 255, or the test fails).
Bytes StringField(const std::string& text);
Bytes Concat(std::initializer_list<Bytes> parts);

// Moves a file's position to an absolute offset below 4 GiB.
bool SeekTo(HANDLE file, DWORD position);

// Everything under a folder: relative path -> contents and last-write time. Folders map to
// an entry with isFolder set. Two snapshots compare equal when the trees are byte-identical.
struct FileState {
    bool isFolder = false;
    Bytes contents;
    uint64_t lastWriteTime = 0;
    bool operator==(const FileState& other) const
    {
        return isFolder == other.isFolder && contents == other.contents && lastWriteTime == other.lastWriteTime;
    }
};
using TreeSnapshot = std::map<std::string, FileState>;
TreeSnapshot SnapshotTree(const std::string& folder);
// Creates the tree's folders and files, with their last-write times, under folder (which ends
// with a backslash and is created too).
void WriteTree(const TreeSnapshot& tree, const std::string& folder);
std::string DescribeDifference(const TreeSnapshot& before, const TreeSnapshot& after);

// The busy blocks of a heap and the bytes they hold, large blocks included: what a test measures
// to see that everything taken was given back, or that a decoder allocated no more than it may.
size_t BusyHeapBlocks(HANDLE heap);
SIZE_T BusyHeapBytes(HANDLE heap);

// An AppState as start-up leaves it: private heap, empty journal, default title.
// Destroy releases the heap and the journal.
void InitAppState(AppState* app);
void DestroyAppState(AppState* app);

// One recorded event. For the codes whose argument is a text, text holds a copy.
struct RecordedEvent {
    UINT code;
    LPARAM value;
    std::string text;
    bool posted;  // the final event, posted rather than sent
};

// Stands in for the progress dialog: an event sink and progress callbacks that record every
// event (a progress report as EV_FILE_PROGRESS). Its cancel flag answers the callbacks' cancel
// question; CancelOn sets that flag, or another (the AppState's), when a given event arrives.
class EventRecorder {
public:
    EventRecorder();
    const EventSink* sink() const { return &sink_; }
    const ProgressCallbacks* progress() const { return &progress_; }
    const std::vector<RecordedEvent>& events() const { return events_; }
    std::vector<LPARAM> Values(UINT code) const;
    std::vector<std::string> Texts(UINT code) const;
    size_t Count(UINT code) const;
    void Clear() { events_.clear(); }
    // The flag the progress callbacks read; only the value 1 means cancel.
    void SetCancel(LONG value) { InterlockedExchange(&cancel_, value); }
    bool IsCancelSet() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&cancel_), 0, 0) == 1; }
    // After the n-th (1-based) event of this code has been recorded, set *flag (default: the
    // recorder's own) to 1.
    void CancelOn(UINT code, size_t nth = 1, volatile LONG* flag = nullptr);
    void Record(UINT code, LPARAM value, bool posted = false);
private:
    EventSink sink_;
    ProgressCallbacks progress_;
    std::vector<RecordedEvent> events_;
    volatile LONG cancel_ = 0;
    volatile LONG* cancelFlag_ = nullptr;
    UINT cancelCode_ = 0;
    size_t cancelNth_ = 0;
};

bool IsTextEvent(UINT code);

// What the engine's operations get in a run, over an AppState's folder, version and journal,
// reporting to a recorder and taking memory from the C library.
UpdateContext MakeUpdateContext(AppState* app, const EventRecorder* recorder);

// A file holding PACKAGE_OFFSET zero bytes followed by the package, as the stub reads it.
// Open() gives the package as the worker reads it: a source over the file from PACKAGE_OFFSET on
// (the file stays open until the next Open or the destructor).
class PackageFile {
public:
    PackageFile(const std::string& path, const Bytes& package);
    ~PackageFile();
    ByteSource* Open();
    DWORD packageSize() const { return packageSize_; }
    const std::string& path() const { return path_; }
    HANDLE handle() const { return handle_; }
private:
    std::string path_;
    DWORD packageSize_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    ByteSource file_;
    ByteWindow window_;
};

// Windows path of a file in the source or binary tree (Z:\...).
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);

}  // namespace zevtest

#endif
