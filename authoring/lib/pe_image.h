// The few parts of a Windows program's file (PE image) that zevpack reads or rewrites in the stub:
// a resource found through the resource directory, and the optional header's checksum.
#ifndef ZEV_AUTHORING_PE_IMAGE_H
#define ZEV_AUTHORING_PE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "authoring/lib/package_writer.h"

namespace zev {

// Thrown for an image that is not a PE image, or whose headers point outside the file.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Resource type of the manifest, and the id Windows reads a program's manifest from.
constexpr uint16_t kManifestResourceType = 24;
constexpr uint16_t kProgramManifestId = 1;

// Bytes [offset, offset + size) of the file.
struct FileRange {
    size_t offset = 0;
    size_t size = 0;
};

// The data of resource type/id (its first language) in the file; false when the image has none.
bool FindImageResource(const Bytes& image, uint16_t type, uint16_t id, FileRange* range);

// Where the optional header keeps the image's checksum (4 bytes).
size_t ImageChecksumOffset(const Bytes& image);

// The checksum Windows computes over a whole file (CheckSumMappedFile): 16-bit words added with
// end-around carry, the checksum field counted as zero, plus the file's length. Fed in pieces, in
// file order, so that an update's package is summed while it is written.
class ImageChecksum {
public:
    explicit ImageChecksum(size_t checksumOffset) : checksumOffset_(checksumOffset) {}
    void Add(const uint8_t* data, size_t size);
    uint32_t Value() const;

private:
    size_t checksumOffset_;
    uint64_t position_ = 0;
    uint64_t sum_ = 0;
};

// The checksum a whole file should carry, and the one it carries.
uint32_t ComputeImageChecksum(const Bytes& file);
uint32_t StoredImageChecksum(const Bytes& file);

}  // namespace zev

#endif
