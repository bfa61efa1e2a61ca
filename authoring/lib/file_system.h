// The few file-system services zevpack needs, the same on Linux and Windows. Paths are UTF-8.
#ifndef ZEV_AUTHORING_FILE_SYSTEM_H
#define ZEV_AUTHORING_FILE_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "authoring/lib/package_writer.h"

namespace zev {

// Thrown for any failed file operation; what() names the file.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);

struct FileInfo {
    uint64_t size = 0;
    uint64_t lastWriteTime = 0;  // FILETIME: 100 ns units since 1601-01-01 UTC
};

FileInfo GetFileInfo(const std::string& path);
void SetLastWriteTime(const std::string& path, uint64_t fileTime);
Bytes ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const Bytes& bytes);
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
// Replaces `to` if it exists.
void RenameFile(const std::string& from, const std::string& to);
// Never throws; true when the file is gone afterwards.
bool RemoveFileQuietly(const std::string& path);

// A file opened for writing that is removed on destruction unless committed; Commit() closes it
// and renames it onto its final name, so a failed run leaves no output behind.
class AtomicOutputFile {
public:
    explicit AtomicOutputFile(const std::string& finalPath);
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
    void Write(const void* data, size_t size);
    // Writes over bytes written before (a header field known only at the end); later writes append.
    void WriteAt(uint64_t offset, const void* data, size_t size);
    // Closes the temporary file, which stays for a later step (signing) until Commit or destruction.
    void Close();
    void Commit();
    const std::string& tempPath() const { return tempPath_; }

private:
    std::string finalPath_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// Reads a file in pieces (for hashing or copying large files without holding them).
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    size_t Read(void* data, size_t size);  // 0 at the end; throws on failure

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// The running program's own file (for finding the stub beside it).
std::string ExecutablePath();
bool StderrIsTerminal();

}  // namespace zev

#endif
