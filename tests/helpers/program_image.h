// Hand-built x86 program images for the tests of executable references: PE and ELF headers,
// sections and data directories; every field the reference finder does not read stays zero.
#ifndef ZEV_TESTS_PROGRAM_IMAGE_H
#define ZEV_TESTS_PROGRAM_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zev {

// Writes the low `width` bytes of value at `at`, least significant first.
inline void PutAt(std::vector<uint8_t>& image, size_t at, uint64_t value, uint32_t width)
{
    for (uint32_t i = 0; i < width; ++i) image[at + i] = uint8_t(value >> (8 * i));
}

const uint32_t kPeHeader = 0x80;
const uint32_t kPeOptional = kPeHeader + 24;

inline uint32_t PeOptionalSize(bool plus) { return plus ? 240 : 224; }
inline uint32_t PeSectionTable(bool plus) { return kPeOptional + PeOptionalSize(plus); }
inline uint32_t PeDirectory(bool plus, uint32_t index) { return kPeOptional + (plus ? 112 : 96) + 8 * index; }

// MZ, the PE signature, the file header and an optional header with 16 directories: PE32 for
// i386, or PE32+ for AMD64 with plus.
inline void PutPeHeaders(std::vector<uint8_t>& image, bool plus, uint32_t sections, uint64_t base)
{
    image[0] = 'M';
    image[1] = 'Z';
    PutAt(image, 0x3C, kPeHeader, 4);
    memcpy(&image[kPeHeader], "PE\0\0", 4);
    PutAt(image, kPeHeader + 4, plus ? 0x8664 : 0x14C, 2);
    PutAt(image, kPeHeader + 6, sections, 2);
    PutAt(image, kPeHeader + 20, PeOptionalSize(plus), 2);
    PutAt(image, kPeOptional, plus ? 0x20B : 0x10B, 2);
    PutAt(image, kPeOptional + (plus ? 24 : 28), base, plus ? 8 : 4);
    PutAt(image, kPeOptional + (plus ? 108 : 92), 16, 4);
}

// Section `index`, as large in memory as in the file.
inline void PutPeSection(std::vector<uint8_t>& image, bool plus, uint32_t index, uint32_t rva, uint32_t offset,
                         uint32_t size, uint32_t flags)
{
    const uint32_t entry = PeSectionTable(plus) + 40 * index;
    PutAt(image, entry + 8, size, 4);
    PutAt(image, entry + 12, rva, 4);
    PutAt(image, entry + 16, size, 4);
    PutAt(image, entry + 20, offset, 4);
    PutAt(image, entry + 36, flags, 4);
}

inline void PutPeDirectory(std::vector<uint8_t>& image, bool plus, uint32_t index, uint32_t rva, uint32_t size)
{
    PutAt(image, PeDirectory(plus, index), rva, 4);
    PutAt(image, PeDirectory(plus, index) + 4, size, 4);
}

// The header of a little-endian shared object, i386 or x86-64 (wide), with `count` section
// headers at `headers`.
inline void PutElfHeader(std::vector<uint8_t>& image, bool wide, uint64_t headers, uint32_t count)
{
    memcpy(&image[0], "\x7F" "ELF", 4);
    image[4] = wide ? 2 : 1;
    image[5] = 1;
    PutAt(image, 16, 3, 2);
    PutAt(image, 18, wide ? 62 : 3, 2);
    PutAt(image, wide ? 40 : 32, headers, wide ? 8 : 4);
    PutAt(image, wide ? 58 : 46, wide ? 64 : 40, 2);
    PutAt(image, wide ? 60 : 48, count, 2);
}

inline size_t ElfSectionHeader(bool wide, uint64_t headers, uint32_t index) { return headers + index * (wide ? 64 : 40); }

inline void PutElfSection(std::vector<uint8_t>& image, bool wide, uint64_t headers, uint32_t index, uint32_t type,
                          uint64_t flags, uint64_t address, uint64_t offset, uint64_t size, uint64_t entrySize)
{
    const size_t at = ElfSectionHeader(wide, headers, index);
    const uint32_t w = wide ? 8 : 4;
    PutAt(image, at + 4, type, 4);
    PutAt(image, at + 8, flags, w);
    PutAt(image, at + (wide ? 16 : 12), address, w);
    PutAt(image, at + (wide ? 24 : 16), offset, w);
    PutAt(image, at + (wide ? 32 : 20), size, w);
    PutAt(image, at + (wide ? 56 : 36), entrySize, w);
}

}  // namespace zev

#endif
