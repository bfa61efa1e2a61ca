#include "authoring/lib/pe_image.h"

namespace zev {

namespace {

// Offsets in the image's headers (the PE/COFF layout).
constexpr size_t kNewHeaderPointer = 0x3C;     // in the DOS header: where "PE\0\0" starts
constexpr size_t kCoffHeaderSize = 20;         // after the signature
constexpr size_t kSectionCountField = 2;       // in the COFF header
constexpr size_t kOptionalSizeField = 16;      // in the COFF header
constexpr size_t kChecksumField = 64;          // in the optional header, PE32 and PE32+ alike
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kPe32Directories = 96;        // data directories in the optional header
constexpr size_t kPe32PlusDirectories = 112;
constexpr size_t kDirectoryCountBefore = 4;    // NumberOfRvaAndSizes sits just before them
constexpr uint32_t kResourceDirectory = 2;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSectionVirtualSize = 8, kSectionAddress = 12, kSectionRawSize = 16, kSectionRawPointer = 20;
// A resource directory: 16 bytes, then its named entries, then its entries by id, 8 bytes each.
constexpr size_t kResourceDirectorySize = 16;
constexpr size_t kNamedEntriesField = 12, kIdEntriesField = 14;
constexpr size_t kResourceEntrySize = 8;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kNameIsStringFlag = 0x80000000u;
constexpr size_t kDataEntrySize = 16;

uint16_t U16(const Bytes& image, size_t at)
{
    if (at > image.size() || image.size() - at < 2) throw ImageError("the image ends inside its headers");
    return uint16_t(image[at] | image[at + 1] << 8);
}

uint32_t U32(const Bytes& image, size_t at) { return U16(image, at) | uint32_t(U16(image, at + 2)) << 16; }

struct Headers {
    size_t optional = 0;       // offset of the optional header
    size_t directories = 0;    // offset of the data directories
    uint32_t directoryCount = 0;
    size_t sections = 0;       // offset of the first section header
    uint16_t sectionCount = 0;
};

Headers ReadHeaders(const Bytes& image)
{
    if (image.size() < 2 || image[0] != 'M' || image[1] != 'Z') throw ImageError("not a Windows program (no MZ header)");
    const size_t signature = U32(image, kNewHeaderPointer);
    if (U32(image, signature) != 0x00004550u) throw ImageError("not a PE image (no PE signature)");
    const size_t coff = signature + 4;
    Headers headers;
    headers.optional = coff + kCoffHeaderSize;
    headers.sectionCount = U16(image, coff + kSectionCountField);
    headers.sections = headers.optional + U16(image, coff + kOptionalSizeField);
    const uint16_t magic = U16(image, headers.optional);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) throw ImageError("unknown optional header");
    headers.directories = headers.optional + (magic == kPe32Magic ? kPe32Directories : kPe32PlusDirectories);
    headers.directoryCount = U32(image, headers.directories - kDirectoryCountBefore);
    return headers;
}

// The file offset of `size` bytes at a relative virtual address, inside one section's stored bytes.
size_t FileOffsetOf(const Bytes& image, const Headers& headers, uint32_t address, uint32_t size)
{
    for (uint16_t i = 0; i < headers.sectionCount; ++i) {
        const size_t section = headers.sections + i * kSectionHeaderSize;
        const uint32_t start = U32(image, section + kSectionAddress);
        const uint32_t rawSize = U32(image, section + kSectionRawSize);
        const uint32_t virtualSize = U32(image, section + kSectionVirtualSize);
        const uint32_t stored = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
        if (address < start || address - start > stored || stored - (address - start) < size) continue;
        const uint64_t offset = uint64_t(U32(image, section + kSectionRawPointer)) + (address - start);
        if (offset > image.size() || image.size() - offset < size) break;
        return size_t(offset);
    }
    throw ImageError("a resource lies outside the image's sections");
}

// The entry for `id` in the resource directory at `directory`, as its OffsetToData field; false if none.
bool FindEntry(const Bytes& image, const FileRange& resources, uint32_t directory, uint16_t id, uint32_t* target)
{
    if (directory > resources.size || resources.size - directory < kResourceDirectorySize)
        throw ImageError("a resource directory lies outside the resources");
    const size_t at = resources.offset + directory;
    const size_t named = U16(image, at + kNamedEntriesField);
    const size_t count = named + U16(image, at + kIdEntriesField);
    if ((resources.size - directory - kResourceDirectorySize) / kResourceEntrySize < count)
        throw ImageError("a resource directory's entries lie outside the resources");
    for (size_t i = named; i < count; ++i) {
        const size_t entry = at + kResourceDirectorySize + i * kResourceEntrySize;
        const uint32_t name = U32(image, entry);
        if ((name & kNameIsStringFlag) == 0 && name == id) {
            *target = U32(image, entry + 4);
            return true;
        }
    }
    return false;
}

}  // namespace

bool FindImageResource(const Bytes& image, uint16_t type, uint16_t id, FileRange* range)
{
    const Headers headers = ReadHeaders(image);
    if (headers.directoryCount <= kResourceDirectory) return false;
    const size_t directory = headers.directories + kResourceDirectory * 8;
    const uint32_t address = U32(image, directory);
    const uint32_t size = U32(image, directory + 4);
    if (address == 0 || size == 0) return false;
    const FileRange resources = {FileOffsetOf(image, headers, address, size), size};

    // Type, name, then language: the first two are subdirectories, the language entry is the data.
    uint32_t target = 0;
    if (!FindEntry(image, resources, 0, type, &target) || !(target & kSubdirectoryFlag)) return false;
    if (!FindEntry(image, resources, target & ~kSubdirectoryFlag, id, &target) || !(target & kSubdirectoryFlag))
        return false;
    const uint32_t languages = target & ~kSubdirectoryFlag;
    if (languages > resources.size || resources.size - languages < kResourceDirectorySize + kResourceEntrySize)
        throw ImageError("a resource directory lies outside the resources");
    const size_t languageDirectory = resources.offset + languages;
    if (U16(image, languageDirectory + kNamedEntriesField) + U16(image, languageDirectory + kIdEntriesField) == 0)
        return false;
    const uint32_t data = U32(image, languageDirectory + kResourceDirectorySize + 4);
    if ((data & kSubdirectoryFlag) || data > resources.size || resources.size - data < kDataEntrySize)
        throw ImageError("a resource's data entry lies outside the resources");
    const size_t entry = resources.offset + data;
    const uint32_t dataSize = U32(image, entry + 4);
    range->offset = FileOffsetOf(image, headers, U32(image, entry), dataSize);
    range->size = dataSize;
    return true;
}

size_t ImageChecksumOffset(const Bytes& image)
{
    const size_t offset = ReadHeaders(image).optional + kChecksumField;
    U32(image, offset);  // throws when the field is not inside the file
    return offset;
}

void ImageChecksum::Add(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i, ++position_) {
        if (position_ - checksumOffset_ < 4) continue;  // the field itself counts as zero
        sum_ += (position_ & 1) ? uint64_t(data[i]) << 8 : data[i];
    }
}

uint32_t ImageChecksum::Value() const
{
    uint64_t sum = sum_;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + position_);
}

uint32_t ComputeImageChecksum(const Bytes& file)
{
    ImageChecksum checksum(ImageChecksumOffset(file));
    checksum.Add(file.data(), file.size());
    return checksum.Value();
}

uint32_t StoredImageChecksum(const Bytes& file) { return U32(file, ImageChecksumOffset(file)); }

}  // namespace zev
