/*
 * Computes the fingerprint the updater checks an old file against: an MD5 digest in VERIFY_MD5
 * mode, and otherwise DateSizeFingerprint of the write time and size. Contents already in memory
 * are hashed directly; otherwise FileMd5 reads the file in 64 KiB pieces and passes each piece's
 * size to the optional advance callback.
 */
#include "authoring/lib/fingerprint.h"

#include "authoring/lib/file_system.h"
#include "support/md5.h"

namespace zev {

namespace {

Digest FileMd5(const std::string& path, const std::function<void(size_t)>& advance)
{
    InputFile file(path);
    Md5Context md5;
    Md5Init(&md5);
    std::vector<uint8_t> buffer(1 << 16);
    size_t got;
    while ((got = file.Read(buffer.data(), buffer.size())) > 0) {
        Md5Update(&md5, buffer.data(), got);
        if (advance) advance(got);
    }
    Digest digest;
    Md5Final(&md5, digest.data());
    return digest;
}

}  // namespace

Digest OldFileFingerprint(const TreeFile& file, uint8_t mode, const Bytes* contents,
                          const std::function<void(size_t)>& advance)
{
    // The size is cut to 32 bits before it goes into the fingerprint.
    if (mode != VERIFY_MD5) return DateSizeFingerprint(file.lastWriteTime, uint32_t(file.size));
    if (contents) return Md5Of(*contents);
    return FileMd5(file.path, advance);
}

}  // namespace zev
