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
std::string DescribeDifference(const TreeSnapshot& before, const TreeSnapshot& after);

// An AppState as start-up leaves it: private heap, empty journal, default title.
// Destroy releases the heap and the journal.
void InitAppState(AppState* app);
void DestroyAppState(AppState* app);

// One recorded WM_APPLY_EVENT. For the codes whose lParam is a text, text holds a copy.
struct RecordedEvent {
    UINT code;
    LPARAM value;
    std::string text;
};

// A message-only window on the calling thread that records every WM_APPLY_EVENT sent to it.
// It can set cancelRequested when a given event arrives, to test the cancel polling points.
class EventRecorder {
public:
    EventRecorder();
    ~EventRecorder();
    HWND window() const { return window_; }
    const std::vector<RecordedEvent>& events() const { return events_; }
    std::vector<LPARAM> Values(UINT code) const;
    std::vector<std::string> Texts(UINT code) const;
    size_t Count(UINT code) const;
    void Clear() { events_.clear(); }
    // After the n-th (1-based) event of this code has been recorded, set app->cancelRequested to 1.
    void CancelOn(AppState* app, UINT code, size_t nth = 1);
    void Record(UINT code, LPARAM value);
private:
    HWND window_;
    std::vector<RecordedEvent> events_;
    AppState* cancelApp_ = nullptr;
    UINT cancelCode_ = 0;
    size_t cancelNth_ = 0;
};

bool IsTextEvent(UINT code);

// A file holding PACKAGE_OFFSET zero bytes followed by the package, as the stub reads it.
// Open() returns a handle positioned at PACKAGE_OFFSET (closed by the destructor).
class PackageFile {
public:
    PackageFile(const std::string& path, const Bytes& package);
    ~PackageFile();
    HANDLE Open();
    DWORD packageSize() const { return packageSize_; }
    const std::string& path() const { return path_; }
private:
    std::string path_;
    DWORD packageSize_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Windows path of a file in the source or binary tree (Z:\...).
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);

}  // namespace zevtest

#endif
