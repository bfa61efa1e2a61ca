// The references of small hand-built images (PE32, PE32+, ELF32, ELF64: code, data and a
// relocation table): every one found, in order, with its target, and none that the rule excludes.
// Lying headers and every truncation of each image give "not an executable" or a bounded list,
// never a read outside the image.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "package/executable_references.h"
#include "tests/helpers/program_image.h"

namespace {

using zev::ElfSectionHeader;
using zev::kPeHeader;
using zev::kPeOptional;
using zev::PeDirectory;
using zev::PeSectionTable;
using zev::PutAt;

typedef std::vector<uint8_t> Image;

// A call, jump or jcc at `at` (file offset) of a section loaded at `address` from `fileOffset`,
// whose rel32 points at `target` (an address).
void PutBranch(Image& image, uint32_t at, const uint8_t* opcode, uint32_t opcodeSize, uint32_t fileOffset,
               uint64_t address, uint64_t target)
{
    memcpy(&image[at], opcode, opcodeSize);
    const uint64_t end = address + (at - fileOffset) + opcodeSize + 4;
    PutAt(image, at + opcodeSize, uint32_t(target - end), 4);
}

const uint8_t kCall[] = {0xE8};
const uint8_t kJump[] = {0xE9};
const uint8_t kJumpIfEqual[] = {0x0F, 0x84};

// PE layout: headers to 0x200; .text RVA 0x1000 at 0x200, .data RVA 0x2000 at 0x300, .reloc RVA
// 0x3000 at 0x400, each 0x100 bytes.
const uint32_t kPeText = 0x200;
const uint32_t kPeData = 0x300;
const uint32_t kPeReloc = 0x400;
const uint32_t kRelocations = 5;  // data directories
const uint32_t kFunctionTable = 3;

Image BuildPe(bool plus)
{
    Image image(0x500, 0);
    const uint64_t base = plus ? 0x140000000ull : 0x400000;
    const uint32_t width = plus ? 8 : 4;
    zev::PutPeHeaders(image, plus, 3, base);
    zev::PutPeDirectory(image, plus, kRelocations, 0x3000, 40);
    // A function table (read in 64-bit images only) of one entry in .data.
    zev::PutPeDirectory(image, plus, kFunctionTable, 0x2040, 12);
    zev::PutPeSection(image, plus, 0, 0x1000, kPeText, 0x100, 0x60000020);
    zev::PutPeSection(image, plus, 1, 0x2000, kPeData, 0x100, 0xC0000040);
    zev::PutPeSection(image, plus, 2, 0x3000, kPeReloc, 0x100, 0x42000040);

    memset(&image[kPeText], 0xCC, 0x100);
    PutBranch(image, 0x210, kCall, 1, kPeText, 0x1000, 0x1080);
    PutBranch(image, 0x220, kJumpIfEqual, 2, kPeText, 0x1000, 0x1000);
    PutBranch(image, 0x230, kJump, 1, kPeText, 0x1000, 0x2000);  // into data: not a reference
    // A call whose rel32 would reach into the code but overlaps the absolute field at 0x254.
    image[0x250] = 0xE8;
    PutAt(image, 0x251, 0x40, 3);
    PutAt(image, 0x254, base + 0x1000, width);
    // lea rax, [rip + data]: a reference in 64-bit code, in 32-bit code an absolute operand that
    // the relocations name (here they do not).
    const uint8_t kLeaRip[] = {0x48, 0x8D, 0x05};
    PutBranch(image, 0x260, kLeaRip, 3, kPeText, 0x1000, 0x2010);
    image[0x2FC] = 0xE8;  // its rel32 would end past the section
    PutAt(image, 0x310, base + 0x1080, width);
    PutAt(image, 0x318, base + 0x2800, width);  // in memory only
    PutAt(image, 0x320, base + 0x2000, width);
    PutAt(image, 0x340, 0x1010, 4);
    PutAt(image, 0x344, 0x1030, 4);
    PutAt(image, 0x348, 0x2080, 4);

    const uint32_t type = (plus ? 10u : 3u) << 12;
    PutAt(image, kPeReloc, 0x1000, 4);
    PutAt(image, kPeReloc + 4, 12, 4);
    PutAt(image, kPeReloc + 8, type | 0x054, 2);
    PutAt(image, kPeReloc + 12, 0x2000, 4);
    PutAt(image, kPeReloc + 16, 16, 4);
    PutAt(image, kPeReloc + 20, type | 0x010, 2);
    PutAt(image, kPeReloc + 22, type | 0x018, 2);
    PutAt(image, kPeReloc + 24, type | 0x020, 2);
    PutAt(image, kPeReloc + 28, 0x2000, 4);  // a second block naming 0x2020 again
    PutAt(image, kPeReloc + 32, 12, 4);
    PutAt(image, kPeReloc + 36, type | 0x020, 2);
    return image;
}

// ELF layout: .text at 0x1000 from 0x100, the relocations at 0x300, .data at 0x3000 from 0x200,
// .bss at 0x3100, section headers at 0x400 (null, .text, .data, relocations, .bss).
const uint32_t kElfText = 0x100;
const uint32_t kElfData = 0x200;
const uint32_t kElfRelocations = 0x300;
const uint32_t kElfSections = 0x400;

Image BuildElf(bool wide)
{
    Image image(kElfSections + 5 * (wide ? 64 : 40), 0);
    const uint32_t w = wide ? 8 : 4;
    zev::PutElfHeader(image, wide, kElfSections, 5);
    const uint32_t entry = wide ? 24 : 8;  // RELA for x86-64, REL for i386
    zev::PutElfSection(image, wide, kElfSections, 1, 1, 6, 0x1000, kElfText, 0x100, 0);
    zev::PutElfSection(image, wide, kElfSections, 2, 1, 3, 0x3000, kElfData, 0x100, 0);
    zev::PutElfSection(image, wide, kElfSections, 3, wide ? 4 : 9, 2, 0x2000, kElfRelocations, 3 * entry, entry);
    zev::PutElfSection(image, wide, kElfSections, 4, 8, 3, 0x3100, kElfData + 0x100, 0x100, 0);

    memset(&image[kElfText], 0x90, 0x100);
    PutBranch(image, 0x110, kCall, 1, kElfText, 0x1000, 0x1080);
    const uint8_t kMovRip[] = {0x48, 0x8B, 0x05};  // mov rax, [rip + data]
    PutBranch(image, 0x120, kMovRip, 3, kElfText, 0x1000, 0x3018);
    // Two relative relocations (one applied in the file, one into .bss) and one of another kind.
    const struct {
        uint32_t field, type, addend, stored;
    } relocations[] = {{0x3010, 8, 0x1080, 0x1080}, {0x3020, 8, 0x3100, wide ? 0u : 0x3100u}, {0x3030, 6, 0, 0}};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t at = kElfRelocations + i * entry;
        PutAt(image, at, relocations[i].field, w);
        PutAt(image, at + w, relocations[i].type, w);
        if (wide) PutAt(image, at + 2 * w, relocations[i].addend, w);
        PutAt(image, kElfData + (relocations[i].field - 0x3000), relocations[i].stored, w);
    }
    return image;
}

const uint32_t kNone = REFERENCE_NO_TARGET;

struct Expected {
    uint32_t position, width, kind, target;
};

std::vector<Expected> Find(const Image& bytes, uint32_t capacity = 1000, uint32_t* dropped = 0)
{
    // An exact copy on the heap, so that a read past its end is a read outside the image.
    std::vector<uint8_t> exact(bytes);
    ExecutableImage image;
    std::vector<ExecutableReference> items(capacity + 1);
    ReferenceList list = {items.data(), capacity, 0, 0};
    const uint32_t size = uint32_t(exact.size());
    if (ReadExecutableImage(exact.empty() ? 0 : exact.data(), size, &image))
        FindExecutableReferences(&image, exact.data(), size, &list);
    if (dropped) *dropped = list.dropped;
    std::vector<Expected> found;
    for (uint32_t i = 0; i < list.count; ++i)
        found.push_back({items[i].position, items[i].width, items[i].kind, items[i].target});
    return found;
}

bool operator==(const Expected& a, const Expected& b)
{
    return a.position == b.position && a.width == b.width && a.kind == b.kind && a.target == b.target;
}

std::ostream& operator<<(std::ostream& out, const Expected& e)
{
    return out << "{" << std::hex << e.position << " w" << e.width << " k" << e.kind << " -> " << e.target << "}";
}

const uint32_t A = REFERENCE_ABSOLUTE;
const uint32_t R = REFERENCE_RELATIVE;
const uint32_t V = REFERENCE_IMAGE;

struct Case {
    const char* name;
    Image (*build)();
    uint32_t format;
    std::vector<Expected> references;
};

Image Pe32() { return BuildPe(false); }
Image Pe32Plus() { return BuildPe(true); }
Image Elf32() { return BuildElf(false); }
Image Elf64() { return BuildElf(true); }

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"PE32", Pe32, EXECUTABLE_PE32,
         {{0x211, 4, R, 0x280}, {0x222, 4, R, 0x200}, {0x254, 4, A, 0x200}, {0x310, 4, A, 0x280},
          {0x318, 4, A, kNone}, {0x320, 4, A, 0x300}}},
        {"PE32+", Pe32Plus, EXECUTABLE_PE32_PLUS,
         {{0x211, 4, R, 0x280}, {0x222, 4, R, 0x200}, {0x254, 8, A, 0x200}, {0x263, 4, R, 0x310}, {0x310, 8, A, 0x280},
          {0x318, 8, A, kNone}, {0x320, 8, A, 0x300}, {0x340, 4, V, 0x210}, {0x344, 4, V, 0x230}, {0x348, 4, V, 0x380}}},
        {"ELF32", Elf32, EXECUTABLE_ELF32,
         {{0x111, 4, R, 0x180}, {0x210, 4, A, 0x180}, {0x220, 4, A, kNone}, {0x300, 4, A, 0x210},
          {0x308, 4, A, 0x220}}},
        {"ELF64", Elf64, EXECUTABLE_ELF64,
         {{0x111, 4, R, 0x180}, {0x123, 4, R, 0x218}, {0x210, 8, A, 0x180}, {0x300, 8, A, 0x210}, {0x310, 8, A, 0x180},
          {0x318, 8, A, 0x220}, {0x328, 8, A, kNone}}},
    };
    return cases;
}

TEST(ExecutableReferences, FindsEveryReferenceOfEachFormatInOrder)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Image bytes = c.build();
        ExecutableImage image;
        ASSERT_TRUE(ReadExecutableImage(bytes.data(), uint32_t(bytes.size()), &image));
        EXPECT_EQ(c.format, image.format);
        EXPECT_EQ(c.references, Find(bytes));
    }
}

TEST(ExecutableReferences, MapsAddressesAndOffsetsBothWays)
{
    const Image bytes = Pe32();
    ExecutableImage image;
    ASSERT_TRUE(ReadExecutableImage(bytes.data(), uint32_t(bytes.size()), &image));
    uint32_t offset = 0;
    uint64_t address = 0;
    EXPECT_TRUE(ExecutableAddressToOffset(&image, 0x2010, false, &offset));
    EXPECT_EQ(0x310u, offset);
    EXPECT_FALSE(ExecutableAddressToOffset(&image, 0x2010, true, &offset));
    EXPECT_FALSE(ExecutableAddressToOffset(&image, 0x2100, false, &offset));
    EXPECT_TRUE(ExecutableOffsetToAddress(&image, 0x2FF, &address));
    EXPECT_EQ(0x10FFu, address);
    EXPECT_FALSE(ExecutableOffsetToAddress(&image, 0x10, &address));
}

TEST(ExecutableReferences, AFullListKeepsWhatFitsAndCountsTheRest)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        uint32_t dropped = 0;
        const std::vector<Expected> found = Find(c.build(), 2, &dropped);
        EXPECT_EQ(2u, found.size());
        EXPECT_GE(dropped, c.references.size() - 2);  // overlaps are dropped after they are found
        EXPECT_EQ(0u, Find(c.build(), 0, &dropped).size());
    }
}

TEST(ExecutableReferences, OtherFilesAreNotExecutables)
{
    Image pe32 = Pe32();
    PutAt(pe32, kPeHeader + 4, 0xAA64, 2);  // ARM64
    Image elf = Elf64();
    elf[5] = 2;  // big-endian
    Image elfObject = Elf64();
    PutAt(elfObject, 16, 1, 2);  // relocatable object
    const Image texts[] = {Image(), Image(3, 'M'), Image(100, 0), pe32, elf, elfObject};
    for (const Image& bytes : texts) {
        ExecutableImage image;
        EXPECT_FALSE(ReadExecutableImage(bytes.empty() ? 0 : bytes.data(), uint32_t(bytes.size()), &image));
        EXPECT_EQ(uint32_t(EXECUTABLE_NONE), image.format);
    }
}

// Headers that lie: each case spoils an image and says how many references are left (-1: not an
// executable).
struct Lie {
    const char* name;
    Image (*build)();
    void (*spoil)(Image&);
    int references;
};

const Lie kLies[] = {
    {"new header past the end", Pe32, [](Image& i) { PutAt(i, 0x3C, 0xFFFFFFF0, 4); }, -1},
    {"65535 sections", Pe32, [](Image& i) { PutAt(i, kPeHeader + 6, 0xFFFF, 2); }, -1},
    {"optional header past the end", Pe32, [](Image& i) { PutAt(i, kPeHeader + 20, 0xFFFF, 2); }, -1},
    {"code section past the end", Pe32, [](Image& i) { PutAt(i, PeSectionTable(false) + 20, 0x7FFFFFFF, 4); }, 3},
    {"code section as long as memory", Pe32, [](Image& i) { PutAt(i, PeSectionTable(false) + 16, 0xFFFFFFFF, 4); PutAt(i, PeSectionTable(false) + 8, 0, 4); }, 6},
    {"directory count past the header", Pe32, [](Image& i) { PutAt(i, kPeOptional + 92, 0xFFFFFFFF, 4); }, 6},
    {"no relocation directory", Pe32, [](Image& i) { PutAt(i, kPeOptional + 92, 5, 4); }, 3},
    {"relocations as long as memory", Pe32, [](Image& i) { PutAt(i, PeDirectory(false, kRelocations) + 4, 0xFFFFFFFF, 4); }, 6},
    {"relocations outside every section", Pe32, [](Image& i) { PutAt(i, PeDirectory(false, kRelocations), 0x90000000, 4); }, 3},
    {"block of size 0", Pe32, [](Image& i) { PutAt(i, kPeReloc + 4, 0, 4); }, 3},
    {"block longer than the table", Pe32, [](Image& i) { PutAt(i, kPeReloc + 4, 0x7FFFFFF0, 4); }, 3},
    {"block of odd size", Pe32, [](Image& i) { PutAt(i, kPeReloc + 4, 11, 4); PutAt(i, kPeReloc + 11, 0, 5); }, 3},
    {"relocated field past its section", Pe32, [](Image& i) { PutAt(i, kPeReloc + 20, 0x30FE, 2); }, 5},
    {"function table as long as memory", Pe32Plus, [](Image& i) { PutAt(i, PeDirectory(true, kFunctionTable) + 4, 0xFFFFFFFF, 4); }, 55},
    {"function table outside every section", Pe32Plus, [](Image& i) { PutAt(i, PeDirectory(true, kFunctionTable), 0x7FFFFFFF, 4); }, 7},
    {"no section headers", Elf64, [](Image& i) { PutAt(i, 60, 0, 2); }, -1},
    {"section headers past the end", Elf64, [](Image& i) { PutAt(i, 40, 0xFFFFFFFFFFFFFF00ull, 8); }, -1},
    {"65535 section headers", Elf64, [](Image& i) { PutAt(i, 60, 0xFFFF, 2); }, -1},
    {"wrong section header size", Elf64, [](Image& i) { PutAt(i, 58, 40, 2); }, -1},
    {"relocation entries of another size", Elf64, [](Image& i) { PutAt(i, ElfSectionHeader(true, kElfSections, 3) + 56, 16, 8); }, 2},
    {"relocations past the end", Elf64, [](Image& i) { PutAt(i, ElfSectionHeader(true, kElfSections, 3) + 32, 0xFFFFFFFFFFFFull, 8); }, 7},
    {"relocated field outside every section", Elf64, [](Image& i) { PutAt(i, kElfRelocations, 0xFFFFFFFFFFFFFFF8ull, 8); }, 6},
    {"code at a huge address", Elf64, [](Image& i) { PutAt(i, ElfSectionHeader(true, kElfSections, 1) + 16, 0xFFFFFFFFFFFFFFF0ull, 8); }, 6},
};

TEST(ExecutableReferences, LyingHeadersGiveNoExecutableOrABoundedList)
{
    for (const Lie& lie : kLies) {
        SCOPED_TRACE(lie.name);
        Image bytes = lie.build();
        lie.spoil(bytes);
        ExecutableImage image;
        const bool read = ReadExecutableImage(bytes.data(), uint32_t(bytes.size()), &image);
        EXPECT_EQ(lie.references >= 0, read);
        if (lie.references >= 0) {
            EXPECT_EQ(size_t(lie.references), Find(bytes).size()) << ::testing::PrintToString(Find(bytes));
        }
    }
}

// Every prefix of every image: the headers then point past the end in every possible way.
TEST(ExecutableReferences, EveryTruncationStaysInsideTheImage)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Image whole = c.build();
        for (size_t size = 0; size < whole.size(); ++size) {
            const std::vector<Expected> found = Find(Image(whole.begin(), whole.begin() + size));
            for (const Expected& reference : found) ASSERT_LE(reference.position + reference.width, size);
        }
    }
}

}  // namespace
