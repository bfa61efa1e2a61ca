// Hand-built x86 program images for the tests of executable references: PE and ELF headers,
// sections and data directories; every field the reference finder does not read stays zero.
#ifndef ZEV_TESTS_PROGRAM_IMAGE_H
#define ZEV_TESTS_PROGRAM_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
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

enum ProgramFormat { kProgramPe32, kProgramPe32Plus, kProgramElf64 };

const uint32_t kProgramFunctions = 300;

// Code of `functions` functions, each starting with a call, a jump and (64-bit) a RIP-relative load,
// then filler bytes that hold no opcode the scan looks for; function `grown` has `extra` more bytes
// in its middle, and with `every`, each `every`-th function after it 1 to 13 more, so that the code
// moves by many distances. A data section holds a pointer to every function, named by the
// relocations. With offsetTables (PE images), a fourth section holds a function table (the
// exception directory: each function's begin, end and unwind data as RVAs) and a jump table of
// distances from each field to a function. With codeAddresses (PE images), each function also loads
// a variable by its absolute address, which the base relocations name too: as the code moves, so do
// those relocations.
inline std::vector<uint8_t> BuildProgramImage(ProgramFormat format, uint32_t grown, uint32_t extra,
                                              uint32_t functions = kProgramFunctions, uint32_t every = 0,
                                              bool offsetTables = false, bool codeAddresses = false)
{
    const uint32_t kFunctions = functions;
    const uint32_t kTextOffset = 0x400;
    const uint64_t kTextAddress = 0x1000;
    const bool wide = format != kProgramPe32;
    std::vector<uint32_t> starts;
    uint32_t textSize = 0;
    for (uint32_t f = 0; f < kFunctions; ++f) {
        starts.push_back(textSize);
        textSize += 64 + (f * 37) % 200 + (f == grown ? extra : 0);
        if (every != 0 && f > grown && f % every == 0) textSize += (f / every) % 13 + 1;
    }
    const uint32_t textRaw = (textSize + 0x1FF) & ~0x1FFu;
    const uint32_t dataOffset = kTextOffset + textRaw;
    const uint64_t dataAddress = kTextAddress + 0x100000;
    const uint32_t width = wide ? 8 : 4;
    const uint32_t dataSize = kFunctions * width;
    const uint32_t tableOffset = dataOffset + ((dataSize + 0x1FF) & ~0x1FFu);
    const uint64_t tableAddress = dataAddress + 0x100000;
    uint32_t relocationsSize = format == kProgramElf64 ? kFunctions * 24 : 8 + kFunctions * 2 + 8;
    // A block of each page of code at the most, with its padding.
    if (codeAddresses) relocationsSize += (textSize / 0x1000 + 2) * 12 + kFunctions * 2;
    const uint32_t offsetsOffset = tableOffset + ((relocationsSize + 0x1FF) & ~0x1FFu);
    const uint64_t offsetsAddress = tableAddress + 0x100000;
    const uint32_t functionTableSize = kFunctions * 12;
    const uint32_t offsetsSize = offsetTables ? functionTableSize + kFunctions * 4 : 0;
    const uint32_t headersOffset = offsetsOffset + ((offsetsSize + 0x1FF) & ~0x1FFu);
    std::vector<uint8_t> image(headersOffset + 0x200, 0);

    const uint8_t filler[] = {0x01, 0x31, 0xC0, 0x48, 0x83, 0xC4, 0x5D, 0x5B, 0x41, 0x5C, 0xC3, 0x90, 0x66, 0x2E};
    for (uint32_t f = 0; f < kFunctions; ++f) {
        const uint32_t at = kTextOffset + starts[f];
        const uint32_t end = kTextOffset + (f + 1 < kFunctions ? starts[f + 1] : textSize);
        std::mt19937 body(f);  // the same bytes in both versions, the grown part aside
        for (uint32_t i = at; i < end; ++i) image[i] = filler[body() % sizeof filler];
        const uint64_t address = kTextAddress + starts[f];
        const uint64_t callee = kTextAddress + starts[(f + 7) % kFunctions];
        const uint64_t jumpee = kTextAddress + starts[(f * 13 + 5) % kFunctions];
        image[at] = 0xE8;
        PutAt(image, at + 1, uint32_t(callee - (address + 5)), 4);
        image[at + 5] = 0xE9;
        PutAt(image, at + 6, uint32_t(jumpee - (address + 10)), 4);
        if (wide) {
            const uint8_t lea[] = {0x48, 0x8D, 0x05};
            memcpy(&image[at + 10], lea, 3);
            PutAt(image, at + 13, uint32_t(dataAddress + (f % 50) * width - (address + 17)), 4);
        }
    }
    const uint64_t imageBase = format == kProgramPe32 ? 0x400000 : format == kProgramPe32Plus ? 0x180000000ull : 0;
    std::vector<uint32_t> relocated;  // RVAs of the fields the base relocations name, in order
    for (uint32_t f = 0; codeAddresses && f < kFunctions; ++f) {
        // mov eax, [moffs32] / mov rax, [moffs64]
        uint32_t at = kTextOffset + starts[f] + (wide ? 17 : 10);
        if (wide) image[at++] = 0x48;
        image[at] = 0xA1;
        PutAt(image, at + 1, imageBase + dataAddress + (f % 50) * width, width);
        relocated.push_back(uint32_t(kTextAddress + (at + 1 - kTextOffset)));
    }

    const uint64_t base = imageBase;
    for (uint32_t f = 0; f < kFunctions; ++f) {
        const uint64_t target = kTextAddress + starts[f];
        if (format == kProgramElf64) {
            const uint32_t entry = tableOffset + f * 24;
            PutAt(image, entry, dataAddress + f * 8, 8);
            PutAt(image, entry + 8, 8, 8);  // R_X86_64_RELATIVE
            PutAt(image, entry + 16, target, 8);
        } else {
            PutAt(image, dataOffset + f * width, base + target, width);
        }
    }

    if (format == kProgramElf64) {
        PutElfHeader(image, true, headersOffset, 4);
        PutElfSection(image, true, headersOffset, 1, 1, 6, kTextAddress, kTextOffset, textSize, 0);
        PutElfSection(image, true, headersOffset, 2, 1, 3, dataAddress, dataOffset, dataSize, 0);
        PutElfSection(image, true, headersOffset, 3, 4, 2, tableAddress, tableOffset, relocationsSize, 24);
        return image;
    }

    // The function table (begin, end and unwind data of each function, as RVAs), then a table of
    // the distances from each of its fields to a function, as jump tables hold them.
    for (uint32_t f = 0; offsetTables && f < kFunctions; ++f) {
        const uint32_t entry = offsetsOffset + f * 12;
        PutAt(image, entry, uint32_t(kTextAddress + starts[f]), 4);
        PutAt(image, entry + 4, uint32_t(kTextAddress + (f + 1 < kFunctions ? starts[f + 1] : textSize)), 4);
        PutAt(image, entry + 8, uint32_t(dataAddress + (f % 50) * width), 4);
        const uint64_t field = offsetsAddress + functionTableSize + f * 4;
        PutAt(image, offsetsOffset + functionTableSize + f * 4, uint32_t(kTextAddress + starts[(f * 3) % kFunctions] - field), 4);
    }

    // PE: the base relocations in blocks of one page each, padded to 4 bytes.
    for (uint32_t f = 0; f < kFunctions; ++f) relocated.push_back(uint32_t(dataAddress + f * width));
    uint32_t at = tableOffset;
    for (size_t r = 0; r < relocated.size();) {
        const uint32_t page = relocated[r] & ~0xFFFu;
        const uint32_t block = at;
        at += 8;
        for (; r < relocated.size() && (relocated[r] & ~0xFFFu) == page; ++r, at += 2)
            PutAt(image, at, (wide ? 0xA000u : 0x3000u) | (relocated[r] & 0xFFF), 2);
        if (codeAddresses && (at - block) % 4 != 0) at += 2;
        PutAt(image, block, page, 4);
        PutAt(image, block + 4, at - block, 4);
    }
    PutPeHeaders(image, wide, offsetTables ? 4 : 3, base);
    PutPeDirectory(image, wide, 5, uint32_t(tableAddress), at - tableOffset);
    if (offsetTables) {
        PutPeDirectory(image, wide, 3, uint32_t(offsetsAddress), functionTableSize);
        PutPeSection(image, wide, 3, uint32_t(offsetsAddress), offsetsOffset, headersOffset - offsetsOffset, 0x40000040);
    }
    PutPeSection(image, wide, 0, uint32_t(kTextAddress), kTextOffset, textRaw, 0x60000020);
    PutPeSection(image, wide, 1, uint32_t(dataAddress), dataOffset, tableOffset - dataOffset, 0xC0000040);
    PutPeSection(image, wide, 2, uint32_t(tableAddress), tableOffset, offsetsOffset - tableOffset, 0x42000040);
    return image;
}

}  // namespace zev

#endif
