/*
 * Parses a little-endian x86 or x86-64 PE or ELF image into sections (load address, file range
 * clipped to the file, executable flag) and relocation tables, then finds the file fields that
 * hold addresses. FindExecutableReferences collects the absolute and image-relative fields that
 * the tables name, sorts them by file offset and drops overlaps. It then scans executable sections
 * for call, jmp, jcc and RIP-relative rel32 fields that avoid those and land in a section. Each
 * reference keeps its position, width, kind and target file offset, and all lookups read the image
 * that ReadExecutableImage filled.
 */
#include "package/executable_references.h"

#include <string.h>

#include "package/package_fields.h"

namespace {

// Standard PE values: the accepted machine and magic pairs (i386 with PE32, AMD64 with PE32+),
// header and entry sizes, directory indices, section flags and the two base relocation types kept.
const uint16_t PE_MACHINE_I386 = 0x014C;
const uint16_t PE_MACHINE_AMD64 = 0x8664;
const uint16_t PE_MAGIC_PE32 = 0x010B;
const uint16_t PE_MAGIC_PE32_PLUS = 0x020B;
const uint32_t PE_FILE_HEADER_SIZE = 20;
const uint32_t PE_SECTION_HEADER_SIZE = 40;
const uint32_t PE_DIRECTORY_EXCEPTION = 3;
const uint32_t PE_DIRECTORY_BASE_RELOCATION = 5;
const uint32_t PE_FUNCTION_ENTRY = 12;
const uint32_t PE_SECTION_CODE = 0x00000020;
const uint32_t PE_SECTION_EXECUTE = 0x20000000;
const uint32_t PE_RELOCATION_HIGHLOW = 3;
const uint32_t PE_RELOCATION_DIR64 = 10;
const uint32_t PE_RELOCATION_BLOCK_HEADER = 8;

// Standard ELF values: only little-endian 386 or x86-64 images of executable or shared type are
// read; NOBITS sections have no file bytes.
const uint8_t ELF_CLASS_32 = 1;
const uint8_t ELF_CLASS_64 = 2;
const uint8_t ELF_LITTLE_ENDIAN = 1;
const uint16_t ELF_TYPE_EXECUTABLE = 2;
const uint16_t ELF_TYPE_SHARED = 3;
const uint16_t ELF_MACHINE_386 = 3;
const uint16_t ELF_MACHINE_X86_64 = 62;
const uint32_t ELF_SECTION_RELA = 4;
const uint32_t ELF_SECTION_NOBITS = 8;
const uint32_t ELF_SECTION_REL = 9;
const uint64_t ELF_FLAG_ALLOC = 0x2;
const uint64_t ELF_FLAG_EXECUTE = 0x4;
// R_386_RELATIVE and R_X86_64_RELATIVE share the number.
const uint32_t ELF_RELOCATION_RELATIVE = 8;

// E8 and E9 take a rel32 right after the opcode, 0F 80 to 0F 8F right after the second byte.
const uint8_t X86_CALL = 0xE8;
const uint8_t X86_JMP = 0xE9;
const uint8_t X86_TWO_BYTE = 0x0F;
const uint8_t X86_JCC_FIRST = 0x80;  // 0F 80..8F: jcc rel32
const uint32_t REL32_WIDTH = 4;
// x86-64 instructions whose ModRM byte 05 (mod 00, r/m 101) means [rip + disp32] with nothing after
// the displacement: mov, lea, add, sub, xor, or, and, cmp, test, and FF (inc, dec, call, jmp, push).
const uint8_t RIP_OPCODES[] = {0x8B, 0x89, 0x8D, 0x03, 0x2B, 0x33, 0x0B, 0x23, 0x3B, 0x39, 0x85, 0xFF};
// The mask keeps ModRM's mod and r/m bits and drops reg, so 0x0D (reg 1) and 0x15 (reg 2, FF /2
// call) both match 0x05.
const uint8_t MODRM_RIP_MASK = 0xC7;
const uint8_t MODRM_RIP = 0x05;

// Built at compile time: each byte's entry marks whether it can start a rel32 branch (E8, E9, 0F)
// and whether it takes a RIP operand; the bits are ORed in.
constexpr RelativeOpcodeTable MakeRelativeOpcodes()
{
    RelativeOpcodeTable table = {};
    table.kinds[X86_CALL] = table.kinds[X86_JMP] = table.kinds[X86_TWO_BYTE] = RELATIVE_OPCODE_BRANCH;
    for (uint8_t opcode : RIP_OPCODES) table.kinds[opcode] |= RELATIVE_OPCODE_RIP;
    return table;
}

// [offset, offset + length) lies inside a file of size bytes (computed without overflow).
bool Inside(uint64_t offset, uint64_t length, uint32_t size) { return offset <= size && length <= size - offset; }

// The part of [offset, offset + length) that lies inside the file, as a section or table holds it.
uint32_t ClippedLength(uint64_t offset, uint64_t length, uint32_t size)
{
    // An offset at or past the end gives 0, otherwise the length is cut to what is left: offset
    // 100, length 50 in a 120-byte file gives 20.
    if (offset >= size) return 0;
    const uint64_t room = size - offset;
    return uint32_t(length < room ? length : room);
}

// Sections past EXECUTABLE_MAX_SECTIONS are ignored. The stored range always lies inside the file:
// an offset past the end becomes size with length 0, so fileOffset + fileSize never passes the
// end.
void AddSection(ExecutableImage* image, uint64_t address, uint64_t offset, uint64_t length, bool executable,
                uint32_t size)
{
    if (image->sectionCount == EXECUTABLE_MAX_SECTIONS) return;
    ExecutableSection* section = &image->sections[image->sectionCount++];
    section->address = address;
    section->fileOffset = offset < size ? uint32_t(offset) : size;
    section->fileSize = ClippedLength(offset, length, size);
    section->executable = executable ? 1 : 0;
}

// Lengths are rounded down to whole entries, so 100 bytes of 12-byte entries keep 96; entrySize 0
// keeps the length, for variable-sized blocks. Tables past the maximum are ignored.
void AddTable(ExecutableImage* image, uint32_t kind, uint32_t offset, uint32_t length, uint32_t entrySize)
{
    if (image->tableCount == EXECUTABLE_MAX_RELOCATION_TABLES) return;
    RelocationTable* table = &image->tables[image->tableCount++];
    table->kind = kind;
    table->fileOffset = offset;
    table->size = entrySize ? length / entrySize * entrySize : length;
    table->entrySize = entrySize;
}

// The section whose file bytes hold [address, address + width).
const ExecutableSection* SectionHolding(const ExecutableImage* image, uint64_t address, uint32_t width,
                                        bool executableOnly)
{
    // The first section in table order wins where sections overlap, and only file bytes count. The
    // test uses differences so nothing overflows: a section at 0x1000 with 0x200 file bytes holds
    // a 4-byte field at 0x11FC but not at 0x11FD.
    for (uint32_t i = 0; i < image->sectionCount; ++i) {
        const ExecutableSection* section = &image->sections[i];
        if (executableOnly && !section->executable) continue;
        if (address < section->address || section->fileSize < width) continue;
        if (address - section->address <= section->fileSize - width) return section;
    }
    return 0;
}

// The table of data directory `index`, clipped to the section that holds its start. The directory
// count may lie: only the directories inside the optional header are read.
void AddPeTable(ExecutableImage* image, const uint8_t* optional, uint32_t optionalSize, uint32_t directories,
                uint32_t count, uint32_t index, uint32_t kind, uint32_t entrySize)
{
    // Each directory entry is 8 bytes, an RVA then a size; an index at or past the stated count,
    // or an entry past the optional header, means no table.
    const uint32_t directory = directories + index * 8;
    if (count <= index || directory + 8 > optionalSize) return;
    const uint32_t rva = LoadU32(optional + directory);
    const uint32_t length = LoadU32(optional + directory + 4);
    // The RVA is mapped through the sections, so this runs after the section table is read; the
    // length is cut to the rest of the holding section, at least one byte.
    const ExecutableSection* holder = SectionHolding(image, rva, 1, false);
    if (length == 0 || holder == 0) return;
    const uint32_t offset = holder->fileOffset + uint32_t(rva - holder->address);
    const uint32_t room = holder->fileOffset + holder->fileSize - offset;
    AddTable(image, kind, offset, length < room ? length : room, entrySize);
}

// The word at 0x3C gives the offset of the PE signature, which is followed by the 20-byte file
// header (machine, section count, optional header size) and the optional header; each range is
// checked against size before it is read.
bool ReadPeImage(const uint8_t* bytes, uint32_t size, ExecutableImage* image)
{
    if (size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    const uint32_t header = LoadU32(bytes + 0x3C);
    if (!Inside(header, 4 + PE_FILE_HEADER_SIZE, size) || memcmp(bytes + header, "PE\0\0", 4) != 0) return false;
    const uint8_t* fileHeader = bytes + header + 4;
    const uint16_t machine = LoadU16(fileHeader);
    const uint32_t sections = LoadU16(fileHeader + 2);
    const uint32_t optionalSize = LoadU16(fileHeader + 16);
    const uint32_t optional = header + 4 + PE_FILE_HEADER_SIZE;
    if (optionalSize < 2 || !Inside(optional, optionalSize, size)) return false;
    const uint16_t magic = LoadU16(bytes + optional);
    uint32_t countField;
    // The minimum sizes keep the directory count field, at 92 or 108, inside the optional header;
    // the directories follow it.
    if (magic == PE_MAGIC_PE32 && machine == PE_MACHINE_I386 && optionalSize >= 96) {
        image->format = EXECUTABLE_PE32;
        image->addressWidth = 4;
        image->imageBase = LoadU32(bytes + optional + 28);
        countField = 92;
    } else if (magic == PE_MAGIC_PE32_PLUS && machine == PE_MACHINE_AMD64 && optionalSize >= 112) {
        image->format = EXECUTABLE_PE32_PLUS;
        image->addressWidth = 8;
        image->imageBase = LoadU64(bytes + optional + 24);
        countField = 108;
    } else {
        return false;
    }
    const uint32_t table = optional + optionalSize;
    // At most EXECUTABLE_MAX_SECTIONS headers are read, and all of them must lie in the file or
    // the image is refused.
    const uint32_t read = sections < EXECUTABLE_MAX_SECTIONS ? sections : EXECUTABLE_MAX_SECTIONS;
    if (!Inside(table, uint64_t(read) * PE_SECTION_HEADER_SIZE, size)) return false;
    // Entries give the virtual size at 8, address at 12, raw size at 16, raw offset at 20 and
    // flags at 36; the code or the execute flag makes a section executable.
    for (uint32_t i = 0; i < read; ++i) {
        const uint8_t* entry = bytes + table + i * PE_SECTION_HEADER_SIZE;
        const uint32_t virtualSize = LoadU32(entry + 8);
        uint32_t rawSize = LoadU32(entry + 16);
        // The loader maps no more of the raw data than the section's size in memory.
        if (virtualSize != 0 && virtualSize < rawSize) rawSize = virtualSize;
        const uint32_t flags = LoadU32(entry + 36);
        AddSection(image, LoadU32(entry + 12), LoadU32(entry + 20), rawSize,
                   (flags & (PE_SECTION_CODE | PE_SECTION_EXECUTE)) != 0, size);
    }
    // Base relocations get entry size 0 because their blocks vary in size; the exception table of
    // 12-byte entries is read for PE32+ only.
    const uint32_t directories = LoadU32(bytes + optional + countField);
    AddPeTable(image, bytes + optional, optionalSize, countField + 4, directories, PE_DIRECTORY_BASE_RELOCATION,
               TABLE_PE_BASE_RELOCATIONS, 0);
    if (image->format == EXECUTABLE_PE32_PLUS)
        AddPeTable(image, bytes + optional, optionalSize, countField + 4, directories, PE_DIRECTORY_EXCEPTION,
                   TABLE_PE_FUNCTIONS, PE_FUNCTION_ENTRY);
    return true;
}

// The section header table's offset, entry size and count sit at class-dependent offsets; an entry
// size other than 40 or 64, no sections, or a table not wholly in the file refuses the image.
// imageBase stays 0 because ELF values are mapped as addresses without a base.
bool ReadElfImage(const uint8_t* bytes, uint32_t size, ExecutableImage* image)
{
    if (size < 64 || memcmp(bytes, "\x7F" "ELF", 4) != 0 || bytes[5] != ELF_LITTLE_ENDIAN) return false;
    const bool wide = bytes[4] == ELF_CLASS_64;
    if (!wide && bytes[4] != ELF_CLASS_32) return false;
    const uint16_t type = LoadU16(bytes + 16);
    const uint16_t machine = LoadU16(bytes + 18);
    if (type != ELF_TYPE_EXECUTABLE && type != ELF_TYPE_SHARED) return false;
    if (machine != (wide ? ELF_MACHINE_X86_64 : ELF_MACHINE_386)) return false;
    const uint64_t headers = wide ? LoadU64(bytes + 40) : LoadU32(bytes + 32);
    const uint32_t headerSize = LoadU16(bytes + (wide ? 58 : 46));
    const uint32_t count = LoadU16(bytes + (wide ? 60 : 48));
    if (headerSize != (wide ? 64u : 40u) || count == 0 || !Inside(headers, uint64_t(count) * headerSize, size)) return false;
    image->format = wide ? EXECUTABLE_ELF64 : EXECUTABLE_ELF32;
    image->addressWidth = wide ? 8 : 4;
    image->imageBase = 0;
    const uint32_t relEntry = wide ? 16 : 8;
    const uint32_t relaEntry = wide ? 24 : 12;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = bytes + headers + uint64_t(i) * headerSize;
        const uint32_t sectionType = LoadU32(entry + 4);
        const uint64_t flags = wide ? LoadU64(entry + 8) : LoadU32(entry + 8);
        const uint64_t address = wide ? LoadU64(entry + 16) : LoadU32(entry + 12);
        const uint64_t offset = wide ? LoadU64(entry + 24) : LoadU32(entry + 16);
        const uint64_t length = wide ? LoadU64(entry + 32) : LoadU32(entry + 20);
        const uint64_t entrySize = wide ? LoadU64(entry + 56) : LoadU32(entry + 36);
        // Only allocated sections with file bytes become sections. Relocation sections need not be
        // allocated; they are taken only with exactly the standard entry size and an offset inside
        // the file.
        if ((flags & ELF_FLAG_ALLOC) && sectionType != ELF_SECTION_NOBITS)
            AddSection(image, address, offset, length, (flags & ELF_FLAG_EXECUTE) != 0, size);
        const bool rel = sectionType == ELF_SECTION_REL && entrySize == relEntry;
        const bool rela = sectionType == ELF_SECTION_RELA && entrySize == relaEntry;
        if ((rel || rela) && offset < size)
            AddTable(image, rel ? TABLE_ELF_REL : TABLE_ELF_RELA, uint32_t(offset), ClippedLength(offset, length, size),
                     uint32_t(entrySize));
    }
    return true;
}

// A full list keeps its items and only counts the reference in dropped. Width and kind are stored
// in one byte each.
void Append(ReferenceList* list, uint32_t position, uint32_t width, uint32_t kind, uint32_t target)
{
    if (list->count == list->capacity) {
        list->dropped++;
        return;
    }
    ExecutableReference* reference = &list->items[list->count++];
    reference->position = position;
    reference->target = target;
    reference->width = uint8_t(width);
    reference->kind = uint8_t(kind);
}

// REFERENCE_NO_TARGET when no section's file bytes hold the address, and with executableOnly set,
// when no executable section's do.
uint32_t TargetOf(const ExecutableImage* image, uint64_t address, bool executableOnly)
{
    uint32_t offset;
    return ExecutableAddressToOffset(image, address, executableOnly, &offset) ? offset : REFERENCE_NO_TARGET;
}

// An absolute reference in the field loaded at address, when the file holds all of it.
void AddAbsoluteField(const ExecutableImage* image, const uint8_t* bytes, uint64_t address, uint32_t width,
                      ReferenceList* list)
{
    // A field not wholly in the file is skipped; one found is appended even when its value maps
    // nowhere.
    const ExecutableSection* holder = SectionHolding(image, address, width, false);
    if (holder == 0) return;
    const uint32_t position = holder->fileOffset + uint32_t(address - holder->address);
    uint64_t value = LoadUnsigned(bytes + position, width);
    // A PE field holds the image base plus an RVA; a 4-byte one in a 64-bit image its low half.
    const uint64_t base = width == 4 ? uint32_t(image->imageBase) : image->imageBase;
    // With PE32+ base 0x140000000, a 4-byte value 0x40001000 gives base 0x40000000 and RVA 0x1000;
    // a value below the base has no target.
    const uint32_t target = value >= base ? TargetOf(image, value - base, false) : REFERENCE_NO_TARGET;
    Append(list, position, width, REFERENCE_ABSOLUTE, target);
}

// Each block is an 8-byte header (page RVA, then block size with header) and 16-bit entries: top 4
// bits type, low 12 the offset in the page. A block size below 8 or past the end stops the walk,
// so at never passes end.
void FindPeRelocations(const ExecutableImage* image, const uint8_t* bytes, const RelocationTable* table,
                       ReferenceList* list)
{
    uint32_t at = table->fileOffset;
    const uint32_t end = table->fileOffset + table->size;
    while (end - at >= PE_RELOCATION_BLOCK_HEADER) {
        const uint32_t page = LoadU32(bytes + at);
        const uint32_t blockSize = LoadU32(bytes + at + 4);
        if (blockSize < PE_RELOCATION_BLOCK_HEADER || blockSize > end - at) return;
        for (uint32_t entry = at + PE_RELOCATION_BLOCK_HEADER; entry + 2 <= at + blockSize; entry += 2) {
            const uint32_t value = LoadU16(bytes + entry);
            // Entry 0x3123 in the block for page 0x2000 is type 3 (HIGHLOW, 4 bytes) at RVA
            // 0x2123; other types add nothing.
            const uint32_t type = value >> 12;
            const uint32_t width = type == PE_RELOCATION_HIGHLOW ? 4 : type == PE_RELOCATION_DIR64 ? 8 : 0;
            if (width != 0) AddAbsoluteField(image, bytes, uint64_t(page) + (value & 0xFFF), width, list);
        }
        at += blockSize;
    }
}

// The table holds whole 12-byte entries, so 4-byte steps read each entry's three RVAs, all
// appended as image-relative references.
void FindPeFunctions(const ExecutableImage* image, const uint8_t* bytes, const RelocationTable* table,
                     ReferenceList* list)
{
    for (uint32_t at = table->fileOffset; at < table->fileOffset + table->size; at += 4)
        Append(list, at, 4, REFERENCE_IMAGE, TargetOf(image, LoadU32(bytes + at), false));
}

// Each relative relocation holds addresses in its entry (the field's, and a RELA entry's addend)
// and, when the linker wrote it there, in the field itself.
void FindElfRelocations(const ExecutableImage* image, const uint8_t* bytes, const RelocationTable* table,
                        ReferenceList* list)
{
    // Entries hold r_offset, r_info and, for RELA, r_addend, each addressWidth wide; the type is
    // r_info's low 32 bits on 64-bit, its low 8 bits on 32-bit.
    const uint32_t width = image->addressWidth;
    const bool rela = table->kind == TABLE_ELF_RELA;
    for (uint32_t at = table->fileOffset; at < table->fileOffset + table->size; at += table->entrySize) {
        const uint64_t info = LoadUnsigned(bytes + at + width, width);
        if ((width == 8 ? uint32_t(info) : uint32_t(info & 0xFF)) != ELF_RELOCATION_RELATIVE) continue;
        const uint64_t field = LoadUnsigned(bytes + at, width);
        // The entry's r_offset word itself refers to the relocated field.
        Append(list, at, width, REFERENCE_ABSOLUTE, TargetOf(image, field, false));
        const ExecutableSection* holder = SectionHolding(image, field, width, false);
        const uint32_t position = holder ? holder->fileOffset + uint32_t(field - holder->address) : 0;
        const uint64_t stored = holder ? LoadUnsigned(bytes + position, width) : 0;
        // A RELA addend is a reference too, and the field gets one only when the file already
        // holds the addend there; a REL field holds its addend, so it is appended whenever its
        // bytes are in the file.
        if (rela) {
            const uint64_t addend = LoadUnsigned(bytes + at + 2 * width, width);
            Append(list, at + 2 * width, width, REFERENCE_ABSOLUTE, TargetOf(image, addend, false));
            if (holder && stored == addend) Append(list, position, width, REFERENCE_ABSOLUTE, TargetOf(image, addend, false));
        } else if (holder) {
            Append(list, position, width, REFERENCE_ABSOLUTE, TargetOf(image, stored, false));
        }
    }
}

void SiftDown(ExecutableReference* items, uint32_t root, uint32_t count)
{
    for (;;) {
        uint32_t child = root * 2 + 1;
        if (child >= count) return;
        if (child + 1 < count && items[child + 1].position > items[child].position) child++;
        if (items[root].position >= items[child].position) return;
        const ExecutableReference swap = items[root];
        items[root] = items[child];
        items[child] = swap;
        root = child;
    }
}

// In place, by position: the list has no room to spare.
void SortByPosition(ExecutableReference* items, uint32_t count)
{
    // Heapsort in place, by ascending position. It is not stable, so references at equal positions
    // come out in no fixed order, and DropOverlaps keeps whichever comes first.
    for (uint32_t i = count / 2; i-- > 0;) SiftDown(items, i, count);
    for (uint32_t end = count; end-- > 1;) {
        const ExecutableReference swap = items[0];
        items[0] = items[end];
        items[end] = swap;
        SiftDown(items, 0, end);
    }
}

// Keeps the first of references that overlap, in position order.
uint32_t DropOverlaps(ExecutableReference* items, uint32_t count)
{
    // free is the first byte after the last kept reference, 64-bit so position + width cannot
    // wrap: one kept at 100 with width 8 gives 108, so one at 104 is dropped and one at 108 kept.
    uint32_t kept = 0;
    uint64_t free = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i].position < free) continue;
        items[kept++] = items[i];
        free = uint64_t(items[i].position) + items[i].width;
    }
    return kept;
}

// The rel32 scan of [start, end), part of section, skipping the absolute references
// absolute[*next ..) as it passes them.
void ScanRelative(const ExecutableImage* image, const uint8_t* bytes, const ExecutableSection* section,
                  uint32_t start, uint32_t end, const ExecutableReference* absolute, uint32_t absoluteCount,
                  uint32_t* next, ReferenceList* list)
{
    // A candidate needs 5 bytes, and FindRelativeField checks longer forms, so field + 4 never
    // passes end. A failed candidate advances one byte; a found one resumes after its field, so
    // relative references never overlap.
    uint32_t at = start;
    while (end - at >= 1 + REL32_WIDTH) {
        uint32_t field;
        bool code;
        if (!FindRelativeField(image, bytes, at, end, &field, &code)) {
            at++;
            continue;
        }
        while (*next < absoluteCount && absolute[*next].position + uint64_t(absolute[*next].width) <= field) ++*next;
        // next only moves forward: absolute references are sorted and non-overlapping, so their
        // ends rise too, and fields rise through the scan. Once those ending by field are passed,
        // the next one overlaps the field exactly when it starts before field + 4.
        if (*next < absoluteCount && absolute[*next].position < field + REL32_WIDTH) {
            at++;
            continue;
        }
        // The target is the address after the field plus the signed displacement, cut to 32 bits
        // in 32-bit images: section 0x1000 at file offset 0x400, field 0x410 and displacement
        // -0x14 give 0x1014 - 0x14 = 0x1000.
        const int32_t displacement = int32_t(LoadU32(bytes + field));
        uint64_t target = section->address + (field - section->fileOffset) + REL32_WIDTH + uint64_t(int64_t(displacement));
        if (image->addressWidth == 4) target = uint32_t(target);
        // Branch targets must lie in an executable section; RIP operands may point into any
        // section.
        const uint32_t offset = TargetOf(image, target, code);
        if (offset == REFERENCE_NO_TARGET) {
            at++;
            continue;
        }
        Append(list, field, REL32_WIDTH, REFERENCE_RELATIVE, offset);
        at = field + REL32_WIDTH;
    }
}

}  // namespace

// External linkage lets other files read the table.
extern const RelativeOpcodeTable relativeOpcodes = MakeRelativeOpcodes();

bool TakesRipOperand(uint8_t opcode, uint8_t modrm)
{
    return (modrm & MODRM_RIP_MASK) == MODRM_RIP && (relativeOpcodes.kinds[opcode] & RELATIVE_OPCODE_RIP) != 0;
}

// Finds the rel32 field of an instruction starting at `at`, reporting its position and whether it
// is a branch (code) or a RIP operand. A byte sharing no bit with RelativeOpcodeMask(image) is
// refused at once. Callers leave at least 5 bytes before end.
bool FindRelativeField(const ExecutableImage* image, const uint8_t* bytes, uint32_t at, uint32_t end, uint32_t* field,
                       bool* code)
{
    *code = true;
    if ((relativeOpcodes.kinds[bytes[at]] & RelativeOpcodeMask(image)) == 0) return false;
    if (bytes[at] == X86_CALL || bytes[at] == X86_JMP) {
        *field = at + 1;
        return true;
    }
    if (end - at < 2 + REL32_WIDTH) return false;
    if (bytes[at] == X86_TWO_BYTE && (bytes[at + 1] & 0xF0) == X86_JCC_FIRST) {
        *field = at + 2;
        return true;
    }
    *code = false;
    *field = at + 2;
    // Other opcodes are tried as opcode, ModRM and disp32, in 64-bit images only; 0F without a jcc
    // byte fails here since 0F is not a RIP opcode.
    return image->addressWidth == 8 && TakesRipOperand(bytes[at], bytes[at + 1]);
}

// PE is tried before ELF; on failure the image is zeroed again, because a reader can set fields
// before refusing.
bool ReadExecutableImage(const uint8_t* bytes, uint32_t size, ExecutableImage* image)
{
    memset(image, 0, sizeof *image);
    if (ReadPeImage(bytes, size, image) || ReadElfImage(bytes, size, image)) return true;
    memset(image, 0, sizeof *image);
    return false;
}

bool ExecutableAddressToOffset(const ExecutableImage* image, uint64_t address, bool executableOnly, uint32_t* offset)
{
    const ExecutableSection* holder = SectionHolding(image, address, 1, executableOnly);
    if (holder == 0) return false;
    *offset = holder->fileOffset + uint32_t(address - holder->address);
    return true;
}

// Like the forward lookups, the first section in table order whose file bytes contain the offset
// wins.
bool ExecutableOffsetToAddress(const ExecutableImage* image, uint32_t offset, uint64_t* address)
{
    for (uint32_t i = 0; i < image->sectionCount; ++i) {
        const ExecutableSection* section = &image->sections[i];
        if (offset >= section->fileOffset && offset - section->fileOffset < section->fileSize) {
            *address = section->address + (offset - section->fileOffset);
            return true;
        }
    }
    return false;
}

void FindExecutableReferences(const ExecutableImage* image, const uint8_t* bytes, uint32_t size, ReferenceList* list)
{
    list->count = 0;
    list->dropped = 0;
    if (image->format == EXECUTABLE_NONE) return;
    for (uint32_t i = 0; i < image->tableCount; ++i) {
        const RelocationTable* table = &image->tables[i];
        // Tables not wholly in the file are skipped, which also keeps fileOffset + size from
        // wrapping in the finders.
        if (!Inside(table->fileOffset, table->size, size)) continue;
        if (table->kind == TABLE_PE_BASE_RELOCATIONS) FindPeRelocations(image, bytes, table, list);
        else if (table->kind == TABLE_PE_FUNCTIONS) FindPeFunctions(image, bytes, table, list);
        else FindElfRelocations(image, bytes, table, list);
    }
    // The scan depends on absolute references being sorted and free of overlaps.
    SortByPosition(list->items, list->count);
    list->count = DropOverlaps(list->items, list->count);

    // Executable sections in file order, each byte scanned once even where sections overlap.
    uint8_t order[EXECUTABLE_MAX_SECTIONS];
    uint32_t sections = 0;
    // Insertion sort of executable section indices by file offset.
    for (uint32_t i = 0; i < image->sectionCount; ++i) {
        if (!image->sections[i].executable) continue;
        uint32_t at = sections++;
        while (at > 0 && image->sections[order[at - 1]].fileOffset > image->sections[i].fileOffset) {
            order[at] = order[at - 1];
            at--;
        }
        order[at] = uint8_t(i);
    }
    // The scan appends after absoluteCount, so the absolute part it reads stays unchanged.
    const uint32_t absoluteCount = list->count;
    uint32_t next = 0;
    uint32_t scanned = 0;
    for (uint32_t i = 0; i < sections; ++i) {
        const ExecutableSection* section = &image->sections[order[i]];
        // A section overlapping what was scanned starts at scanned, and one wholly inside it is
        // skipped: [0x400, 0x1400) and then [0x1000, 0x2000) scans the second from 0x1400.
        const uint32_t start = section->fileOffset > scanned ? section->fileOffset : scanned;
        const uint32_t end = section->fileOffset + section->fileSize;
        if (start >= end || !Inside(section->fileOffset, section->fileSize, size)) continue;
        ScanRelative(image, bytes, section, start, end, list->items, absoluteCount, &next, list);
        scanned = end;
    }
    // The final sort merges relative references into position order; none overlaps another
    // reference.
    SortByPosition(list->items, list->count);
}
