/*
 * Implements the file services on Windows and POSIX: opening files by UTF-8 path, size and write
 * time as FILETIME, reading and writing whole files, renaming, and two file types that close
 * themselves. On Windows, each UTF-8 path becomes a wide path through std::filesystem before the
 * system call. AtomicOutputFile writes into a new temporary file beside the final path; Commit
 * closes it and renames it over the final name, and the destructor deletes it if Commit was never
 * reached. InputFile reads in order and tells the end of the file apart from a read error.
 */
#include "authoring/lib/file_system.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zev {

namespace {

namespace fs = std::filesystem;

std::FILE* OpenFile(const std::string& path, const char* mode)
{
#ifdef _WIN32
    // _wfopen needs a wide mode string, so the ASCII mode is widened one byte at a time.
    std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(PathFromUtf8(path).c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Reads errno at the moment of the call, so it has to be called right after the failing operation.
std::string ErrorText() { return std::strerror(errno); }

// Creates a file that must not exist yet, so two runs never share a temporary name.
std::FILE* CreateNewFile(const std::string& path)
{
#ifdef _WIN32
    // CREATE_NEW, like O_EXCL below, fails when the name already exists, which sends the
    // AtomicOutputFile constructor on to another random name.
    HANDLE handle = CreateFileW(PathFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(intptr_t(handle), 0);
    // Once _open_osfhandle succeeds, the descriptor owns the handle; the handle is closed by hand
    // only when that call fails.
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return _fdopen(fd, "wb");
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    // When fdopen fails the descriptor is still open, so it is closed here.
    if (!file) close(fd);
    return file;
#endif
}

#ifndef _WIN32
// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochInFileTime = 11644473600ull;
#endif

}  // namespace

fs::path PathFromUtf8(const std::string& utf8) { return fs::u8path(utf8); }

std::string PathToUtf8(const fs::path& path) { return path.u8string(); }

FileInfo GetFileInfo(const std::string& path)
{
    FileInfo info;
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(PathFromUtf8(path).c_str(), GetFileExInfoStandard, &data))
        throw FileError(path + ": cannot read its attributes");
    info.size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    info.lastWriteTime = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw FileError(path + ": " + ErrorText());
    info.size = uint64_t(st.st_size);
    // Example: a Unix time of 0 s and 0 ns gives 11644473600 × 10000000 = 116444736000000000
    // hundred-nanosecond units.
    info.lastWriteTime = (uint64_t(st.st_mtim.tv_sec) + kUnixEpochInFileTime) * 10000000ull +
                         uint64_t(st.st_mtim.tv_nsec) / 100;
#endif
    return info;
}

void SetLastWriteTime(const std::string& path, uint64_t fileTime)
{
#ifdef _WIN32
    HANDLE file = CreateFileW(PathFromUtf8(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw FileError(path + ": cannot open to set its time");
    FILETIME time;
    time.dwLowDateTime = DWORD(fileTime);
    time.dwHighDateTime = DWORD(fileTime >> 32);
    BOOL ok = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    if (!ok) throw FileError(path + ": cannot set its time");
#else
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is; only times[1], the modification time, is set.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    uint64_t units = fileTime - kUnixEpochInFileTime * 10000000ull;
    times[1].tv_sec = time_t(units / 10000000ull);
    times[1].tv_nsec = long(units % 10000000ull) * 100;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw FileError(path + ": " + ErrorText());
#endif
}

Bytes ReadWholeFile(const std::string& path)
{
    InputFile file(path);
    Bytes bytes;
    std::error_code error;
    uint64_t size = fs::file_size(PathFromUtf8(path), error);
    // The size is only a hint for reserving memory; the read loop decides the length, so a file
    // that changes size is still read to its real end.
    if (!error) bytes.reserve(size_t(size));
    uint8_t buffer[65536];
    size_t got;
    while ((got = file.Read(buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

void WriteWholeFile(const std::string& path, const Bytes& bytes)
{
    std::FILE* file = OpenFile(path, "wb");
    if (!file) throw FileError(path + ": cannot create: " + ErrorText());
    // An empty vector skips fwrite, because its data() may be null.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose always runs, and its failure, such as unflushed buffered data, also counts as a
    // failed write.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) throw FileError(path + ": write failed");
}

bool IsRegularFile(const std::string& path)
{
    std::error_code error;
    return fs::is_regular_file(PathFromUtf8(path), error);
}

bool IsDirectory(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(PathFromUtf8(path), error);
}

void RenameFile(const std::string& from, const std::string& to)
{
#ifdef _WIN32
    // MOVEFILE_REPLACE_EXISTING gives the same overwrite behaviour as POSIX rename.
    if (!MoveFileExW(PathFromUtf8(from).c_str(), PathFromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        throw FileError("cannot rename " + from + " to " + to);
#else
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw FileError("cannot rename " + from + " to " + to + ": " + ErrorText());
#endif
}

bool RemoveFileQuietly(const std::string& path)
{
    std::error_code error;
    fs::remove(PathFromUtf8(path), error);
    // Also returns true when there was no file to remove in the first place.
    return !fs::exists(PathFromUtf8(path), error);
}

AtomicOutputFile::AtomicOutputFile(const std::string& finalPath) : finalPath_(finalPath)
{
    std::random_device random;
    // Tries up to 16 random names from 0 to 999999 and stops at the first file created.
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
        tempPath_ = finalPath + ".tmp" + std::to_string(random() % 1000000);
        file_ = CreateNewFile(tempPath_);
    }
    if (!file_) throw FileError(finalPath + ": cannot create a temporary file beside it: " + ErrorText());
}

AtomicOutputFile::~AtomicOutputFile()
{
    // After Close, file_ is null, so the file is not closed a second time.
    if (file_) std::fclose(file_);
    // The temporary file is also deleted after Close without Commit, for example when a later step
    // such as signing throws.
    if (!committed_) RemoveFileQuietly(tempPath_);
}

void AtomicOutputFile::Write(const void* data, size_t size)
{
    if (size && std::fwrite(data, 1, size, file_) != size) throw FileError(tempPath_ + ": write failed");
}

void AtomicOutputFile::WriteAt(uint64_t offset, const void* data, size_t size)
{
    // fseek takes a long, so an offset above LONG_MAX is refused rather than cut short.
    if (offset > uint64_t(LONG_MAX) || std::fseek(file_, long(offset), SEEK_SET) != 0)
        throw FileError(tempPath_ + ": cannot seek");
    Write(data, size);
    // Moves back to the end so that later Write calls append.
    if (std::fseek(file_, 0, SEEK_END) != 0) throw FileError(tempPath_ + ": cannot seek");
}

void AtomicOutputFile::Close()
{
    std::FILE* file = file_;
    // file_ is cleared before fclose so that if fclose fails and throws, the destructor does not
    // close the file again.
    file_ = nullptr;
    if (file && std::fclose(file) != 0) throw FileError(tempPath_ + ": write failed");
}

void AtomicOutputFile::Commit()
{
    Close();
    // If the rename throws, committed_ stays false and the destructor deletes the temporary file.
    RenameFile(tempPath_, finalPath_);
    committed_ = true;
}

InputFile::InputFile(const std::string& path) : path_(path)
{
    file_ = OpenFile(path, "rb");
    if (!file_) throw FileError(path + ": cannot open: " + ErrorText());
}

InputFile::~InputFile()
{
    if (file_) std::fclose(file_);
}

size_t InputFile::Read(void* data, size_t size)
{
    size_t got = std::fread(data, 1, size, file_);
    // A short read without an error means the end of the file; the count is returned, and it is 0
    // once the end is reached.
    if (got < size && std::ferror(file_)) throw FileError(path_ + ": read failed");
    return got;
}

std::string ExecutablePath()
{
#ifdef _WIN32
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    // A length equal to the buffer size means the path was cut off; an empty string is returned in
    // that case and on failure.
    if (length == 0 || length >= 32768) return std::string();
    return PathToUtf8(fs::path(std::wstring(buffer, length)));
#else
    std::error_code error;
    // Uses the Linux /proc link; returns an empty string when it cannot be read.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
#endif
}

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace zev
