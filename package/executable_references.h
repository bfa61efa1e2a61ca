// The references of an x86 or x86-64 program image (PE32, PE32+, ELF32, ELF64): the fields that hold
// an address or a distance to one, which all change together when code moves. Found from the
// image's bytes alone by one fixed rule, so that whoever writes a difference record and whoever
// reads it list the same references of the same file. Portable, no allocation: the caller gives
// every buffer, every read is bounded by the image's size. docs/EXECUTABLE_REFERENCES.md has the
// rule and how a record uses it.
#ifndef ZEV_EXECUTABLE_REFERENCES_H
#define ZEV_EXECUTABLE_REFERENCES_H

#include <stdint.h>

enum ExecutableFormat {
    EXECUTABLE_NONE = 0,
    EXECUTABLE_PE32 = 1,
    EXECUTABLE_PE32_PLUS = 2,
    EXECUTABLE_ELF32 = 3,
    EXECUTABLE_ELF64 = 4,
};

enum ReferenceKind {
    REFERENCE_ABSOLUTE = 1,  // an address (PE: the image base plus an RVA), 4 or 8 bytes
    REFERENCE_RELATIVE = 2,  // a rel32 of a call, a jump or an x86-64 [rip + disp32]: target minus the end of the field
    REFERENCE_IMAGE = 3,     // an RVA (PE): the target's address minus the image base, 4 bytes
};

enum TableKind {
    TABLE_PE_BASE_RELOCATIONS = 1,  // blocks of 12-bit offsets into a page
    TABLE_PE_FUNCTIONS = 2,         // x86-64 function table (.pdata): begin, end, unwind data RVAs
    TABLE_ELF_REL = 3,
    TABLE_ELF_RELA = 4,
};

// Sections past these counts are not looked at (Windows loads at most 96 sections; an x86 shared
// library has about 40); both sides of a record ignore the same ones.
#define EXECUTABLE_MAX_SECTIONS 128
#define EXECUTABLE_MAX_RELOCATION_TABLES 16
// The target of a reference whose address lies in no part of the file (uninitialised data, or
// nowhere).
#define REFERENCE_NO_TARGET 0xFFFFFFFFu

// A section as the file holds it: [fileOffset, fileOffset + fileSize) of the file is loaded at
// address (an RVA for PE, a virtual address for ELF). fileSize is clipped to the file.
struct ExecutableSection {
    uint64_t address;
    uint32_t fileOffset;
    uint32_t fileSize;
    uint32_t executable;
};

// A table of the image that names references, clipped to the file (and, but for the blocks of
// base relocations, to whole entries).
struct RelocationTable {
    uint32_t kind;  // TableKind
    uint32_t fileOffset;
    uint32_t size;
    uint32_t entrySize;  // 0 for base relocations
};

struct ExecutableImage {
    uint32_t format;        // ExecutableFormat
    uint32_t addressWidth;  // 4 or 8
    uint64_t imageBase;     // PE: what absolute addresses add to an RVA; ELF: 0
    uint32_t sectionCount;
    ExecutableSection sections[EXECUTABLE_MAX_SECTIONS];
    uint32_t tableCount;
    RelocationTable tables[EXECUTABLE_MAX_RELOCATION_TABLES];
};

struct ExecutableReference {
    uint32_t position;  // file offset of the field's first byte
    uint32_t target;    // file offset of what it points at, or REFERENCE_NO_TARGET
    uint8_t width;      // 4 or 8
    uint8_t kind;       // ReferenceKind
};

// The caller's buffer for references. count are listed, sorted by position, never overlapping;
// dropped says how many more were found and did not fit (the list is then cut, not complete).
struct ReferenceList {
    ExecutableReference* items;
    uint32_t capacity;
    uint32_t count;
    uint32_t dropped;
};

// Reads the headers of bytes[0, size). false (format EXECUTABLE_NONE) for anything but a PE32 i386
// or PE32+ AMD64 image, or an ELF32 i386 / ELF64 x86-64 executable or shared object,
// little-endian, whose header and section table lie inside the file. Sections and relocation
// tables that reach outside the file are clipped to it.
bool ReadExecutableImage(const uint8_t* bytes, uint32_t size, ExecutableImage* image);

// The file offset at which address is loaded, when a section holds it in the file (an executable
// one when executableOnly).
bool ExecutableAddressToOffset(const ExecutableImage* image, uint64_t address, bool executableOnly,
                               uint32_t* offset);

// The address at which the byte at offset is loaded, when a section holds it.
bool ExecutableOffsetToAddress(const ExecutableImage* image, uint32_t offset, uint64_t* address);

// What an instruction's first byte says of a rel32 in it: a quick test before FindRelativeField,
// which finds none where relativeOpcodes.kinds[byte] has no bit of RelativeOpcodeMask(image).
enum RelativeOpcode {
    RELATIVE_OPCODE_BRANCH = 1,  // a call or jump (E8, E9) or the first byte of a jcc (0F)
    RELATIVE_OPCODE_RIP = 2,     // in x86-64 images: may take a [rip + disp32] operand
};
struct RelativeOpcodeTable {
    uint8_t kinds[256];  // RelativeOpcode bits by the byte
};
extern const RelativeOpcodeTable relativeOpcodes;

inline uint32_t RelativeOpcodeMask(const ExecutableImage* image)
{
    return image->addressWidth == 8 ? RELATIVE_OPCODE_BRANCH | RELATIVE_OPCODE_RIP : RELATIVE_OPCODE_BRANCH;
}

// Whether an x86-64 instruction that starts with opcode and modrm has a [rip + disp32] operand
// right after them.
bool TakesRipOperand(uint8_t opcode, uint8_t modrm);

// Where the rel32 of an instruction starting at bytes[at] lies, when it has one (a call, a jump, a
// jcc, or in x86-64 images a [rip + disp32] operand), and whether its target must be code. Reads
// bytes[at, end), end - at at least 5; says nothing of whether the field is a reference.
bool FindRelativeField(const ExecutableImage* image, const uint8_t* bytes, uint32_t at, uint32_t end, uint32_t* field,
                       bool* code);

// Lists the references of the image read by ReadExecutableImage from the same bytes:
// - absolute: each HIGHLOW or DIR64 entry of the PE base relocations; for ELF each R_386_RELATIVE
//   or R_X86_64_RELATIVE relocation's entry fields that hold addresses (its offset, and a RELA
//   entry's addend) and the relocated field itself where it holds the address (REL always, RELA
//   when it equals the addend);
// - image: the three RVAs of each entry of a PE32+ image's function table (exception directory);
// - relative: a scan of every executable section from its first byte: at E8 or E9 a rel32 follows
//   one byte on, at 0F 80..8F two bytes on; it is a reference when it lies in the section, does
//   not overlap an absolute one, and its target maps into an executable section. In x86-64 images
//   also a byte of RIP_OPCODES (.cpp) followed by a ModRM byte with mod 00 and r/m 101: the rel32
//   two bytes on is a reference under the same conditions, its target in any section. The scan
//   goes on after the field when it is one, one byte on when not.
// Absolute and image references that overlap an earlier one (by position) are dropped, as are
// relocations of fields outside the file.
void FindExecutableReferences(const ExecutableImage* image, const uint8_t* bytes, uint32_t size,
                              ReferenceList* list);

#endif
