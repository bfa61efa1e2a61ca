// Where a self-extracting update's package ends: before a signature's certificate table when the
// image's security directory names a sound one, at the end of the file otherwise. Lying
// directories are a table of cases; none may lead to a read outside the file.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "package/package_bounds.h"
#include "package/package_format.h"
#include "tests/helpers/little_endian.h"

namespace {

// The PE header offset written into the stub; the optional header begins after the 4-byte
// signature and the 20-byte file header.
const uint32_t kNewHeader = 0x80;
const uint32_t kOptional = kNewHeader + 4 + 20;
const uint32_t kPackageSize = 64;
const uint32_t kTableSize = 24;
// The package starts at PACKAGE_OFFSET, so a sound table starts right after its 64 bytes.
const uint32_t kSigned = PACKAGE_OFFSET + kPackageSize;  // where a sound table starts

// A stub with image headers (PE32, or PE32+ with plus), a package of kPackageSize bytes and a
// certificate table of kTableSize bytes whose first entry is as long as the table.
std::vector<uint8_t> SignedImage(bool plus = false)
{
    std::vector<uint8_t> image(kSigned + kTableSize, 0x5A);
    // The 0x5A fill stays only past the first 0x400 bytes, so header fields the builder does not
    // set read as zero.
    memset(image.data(), 0, 0x400);
    // 0x3C holds the offset of the PE header in the stub.
    zev::PutU32At(image, 0x3C, kNewHeader);
    memcpy(&image[kNewHeader], "PE\0\0", 4);
    // The optional header magic is 0x10B for PE32 and 0x20B for PE32+, stored little-endian.
    image[kOptional] = 0x0B;
    image[kOptional + 1] = plus ? 0x02 : 0x01;
    // The directory count field sits 92 bytes into a PE32 optional header and 108 into a PE32+
    // one; the directories follow it.
    const uint32_t count = kOptional + (plus ? 108 : 92);
    zev::PutU32At(image, count, 16);
    // The security directory is entry 4 of 8-byte entries, and its first word is a file offset.
    zev::PutU32At(image, count + 4 + 4 * 8, kSigned);
    zev::PutU32At(image, count + 4 + 4 * 8 + 4, kTableSize);
    // The first certificate entry's length field covers the whole table.
    zev::PutU32At(image, kSigned, kTableSize);
    return image;
}

uint32_t SecurityField(bool plus) { return kOptional + (plus ? 108 : 92) + 4 + 4 * 8; }

// A source over memory that also notes any read that would reach outside it.
struct WatchedImage {
    ByteSource source;
    const std::vector<uint8_t>* bytes;
    bool readOutside = false;
};

// Refuses and marks any read that would pass the end; position is compared first so size minus
// position cannot underflow.
int ReadWatched(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    WatchedImage* image = (WatchedImage*)source->context;
    if (position > image->bytes->size() || size > image->bytes->size() - position) {
        image->readOutside = true;
        return 0;
    }
    if (size != 0) memcpy(buffer, image->bytes->data() + position, size);
    return 1;
}

PackageBounds Locate(const std::vector<uint8_t>& bytes, bool* readOutside)
{
    WatchedImage image;
    image.bytes = &bytes;
    image.source = {ReadWatched, &image, uint32_t(bytes.size()), 0};
    PackageBounds bounds;
    // Only the fields of bounds are checked afterwards; the return value of LocatePackage is not
    // used.
    LocatePackage(&image.source, &bounds);
    *readOutside = image.readOutside;
    return bounds;
}

struct BoundsCase {
    const char* name;
    void (*change)(std::vector<uint8_t>& image);
    bool isSigned;
};

// Each case changes a fresh signed image, and isSigned says whether the table must still be
// accepted; a directory count above 16 still is.
const BoundsCase kCases[] = {
    {"sound table", [](std::vector<uint8_t>&) {}, true},
    {"sound table, PE32+ headers", [](std::vector<uint8_t>& image) { image = SignedImage(true); }, true},
    {"no directory", [](std::vector<uint8_t>& image) { zev::PutU32At(image, SecurityField(false), 0); zev::PutU32At(image, SecurityField(false) + 4, 0); }, false},
    {"size 0", [](std::vector<uint8_t>& image) { zev::PutU32At(image, SecurityField(false) + 4, 0); }, false},
    {"points into the stub", [](std::vector<uint8_t>& image) {
         // The table starts 8 bytes before the package and its size makes it end exactly at the
         // file's end, so only the start is wrong.
         zev::PutU32At(image, SecurityField(false), PACKAGE_OFFSET - 8);
         zev::PutU32At(image, SecurityField(false) + 4, uint32_t(image.size()) - (PACKAGE_OFFSET - 8));
     }, false},
    {"points into the package, ends before the file", [](std::vector<uint8_t>& image) { zev::PutU32At(image, SecurityField(false), kSigned - 16); }, false},
    {"ends past the file", [](std::vector<uint8_t>& image) { zev::PutU32At(image, SecurityField(false) + 4, kTableSize + 8); }, false},
    {"starts past the file", [](std::vector<uint8_t>& image) { zev::PutU32At(image, SecurityField(false), kSigned + 4096); }, false},
    {"size wraps around", [](std::vector<uint8_t>& image) { zev::PutU32At(image, SecurityField(false) + 4, 0u - kSigned + kTableSize); }, false},
    {"offset and size both huge", [](std::vector<uint8_t>& image) {
         // Offset and size each fit 32 bits, but their sum wraps around.
         zev::PutU32At(image, SecurityField(false), 0xFFFFFFF8u);
         zev::PutU32At(image, SecurityField(false) + 4, 0xFFFFFFF8u);
     }, false},
    {"not 8-byte aligned", [](std::vector<uint8_t>& image) {
         // Four bytes are inserted before the table and the directory is moved to match, so only
         // the start's alignment changes.
         image.insert(image.begin() + kSigned, 4, 0);
         zev::PutU32At(image, SecurityField(false), kSigned + 4);
     }, false},
    {"first entry longer than the table", [](std::vector<uint8_t>& image) { zev::PutU32At(image, kSigned, kTableSize + 1); }, false},
    {"first entry shorter than its header", [](std::vector<uint8_t>& image) { zev::PutU32At(image, kSigned, 4); }, false},
    {"overlapping the trailer: starts in the last 16 bytes", [](std::vector<uint8_t>& image) {
         // Sound by its own rules: the package then ends early and its digest cannot match.
         zev::PutU32At(image, SecurityField(false), uint32_t(image.size()) - 8);
         // An 8-byte table whose single entry is 8 bytes long, placed in the file's last 8 bytes.
         zev::PutU32At(image, SecurityField(false) + 4, 8);
         zev::PutU32At(image, uint32_t(image.size()) - 8, 8);
     }, true},
    {"no PE signature", [](std::vector<uint8_t>& image) { image[kNewHeader] = 'X'; }, false},
    {"unknown optional header", [](std::vector<uint8_t>& image) { image[kOptional + 1] = 0x07; }, false},
    {"too few directories", [](std::vector<uint8_t>& image) { zev::PutU32At(image, kOptional + 92, 4); }, false},
    {"directory count huge", [](std::vector<uint8_t>& image) { zev::PutU32At(image, kOptional + 92, 0xFFFFFFFFu); }, true},
    {"header offset past the stub", [](std::vector<uint8_t>& image) { zev::PutU32At(image, 0x3C, PACKAGE_OFFSET); }, false},
    {"header offset near 4 GiB", [](std::vector<uint8_t>& image) { zev::PutU32At(image, 0x3C, 0xFFFFFFFEu); }, false},
    {"header offset at the stub's last bytes", [](std::vector<uint8_t>& image) { zev::PutU32At(image, 0x3C, PACKAGE_OFFSET - 2); }, false},
    {"a file of 100 bytes", [](std::vector<uint8_t>& image) { image.resize(100); }, false},
    {"a file of 2 bytes", [](std::vector<uint8_t>& image) { image.resize(2); }, false},
};

TEST(PackageBounds, CertificateDirectories)
{
    // Every case must stay inside the file; an accepted table must end the package and reach the
    // file's end, and a rejected one leaves the package at the file's end with zero certificate
    // fields.
    for (const BoundsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = SignedImage();
        c.change(image);
        bool readOutside = false;
        PackageBounds bounds = Locate(image, &readOutside);
        EXPECT_FALSE(readOutside);
        if (c.isSigned) {
            EXPECT_EQ(bounds.packageEnd, bounds.certificateOffset);
            EXPECT_EQ(bounds.certificateOffset + bounds.certificateSize, image.size());
        } else {
            EXPECT_EQ(bounds.packageEnd, image.size());
            EXPECT_EQ(bounds.certificateOffset, 0u);
            EXPECT_EQ(bounds.certificateSize, 0u);
        }
    }
}

// Checks the exact values in the plain case: the package ends at kSigned and the table is
// kTableSize bytes.
TEST(PackageBounds, SoundTableEndsThePackageWhereItStarts)
{
    bool readOutside = false;
    PackageBounds bounds = Locate(SignedImage(), &readOutside);
    EXPECT_EQ(bounds.packageEnd, kSigned);
    EXPECT_EQ(bounds.certificateSize, kTableSize);
}

}  // namespace
