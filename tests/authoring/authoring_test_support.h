// Small fixtures for the native authoring tests: a temporary folder and file helpers.
#ifndef ZEV_TESTS_AUTHORING_TEST_SUPPORT_H
#define ZEV_TESTS_AUTHORING_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "authoring/lib/file_system.h"
#include "authoring/lib/package_writer.h"

namespace zevtest {

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir()
    {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("zevpack-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    std::string operator/(const std::string& relative) const { return (path_ / std::filesystem::u8path(relative)).u8string(); }
    std::string path() const { return path_.u8string(); }

private:
    std::filesystem::path path_;
};

inline void Write(const std::string& path, const std::string& text, uint64_t fileTime = 0)
{
    std::filesystem::create_directories(std::filesystem::u8path(path).parent_path());
    zev::WriteWholeFile(path, zev::Bytes(text.begin(), text.end()));
    if (fileTime) zev::SetLastWriteTime(path, fileTime);
}

inline void WriteBytes(const std::string& path, const zev::Bytes& bytes, uint64_t fileTime = 0)
{
    std::filesystem::create_directories(std::filesystem::u8path(path).parent_path());
    zev::WriteWholeFile(path, bytes);
    if (fileTime) zev::SetLastWriteTime(path, fileTime);
}

inline std::string Read(const std::string& path)
{
    zev::Bytes bytes = zev::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

inline zev::Bytes RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    zev::Bytes bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

// 2020-01-02 03:04:05 UTC plus `seconds`, as a FILETIME with a sub-second part.
inline uint64_t SomeTime(int seconds = 0) { return 132223310450000000ull + uint64_t(seconds) * 10000000ull + 1234567; }

}  // namespace zevtest

#endif
