#include "package/compact_references.h"

#include <string.h>

#include "package/package_fields.h"

namespace {

const uint32_t kFieldWidth = 4;

// The first executable section (in table order) whose file bytes hold offset, and where it
// stops being the first: at its end, or where an executable section before it in the table starts.
const ExecutableSection* ExecutableSectionAt(const ExecutableImage* image, uint32_t offset, uint64_t* until)
{
    for (uint32_t i = 0; i < image->sectionCount; ++i) {
        const ExecutableSection* section = &image->sections[i];
        if (!section->executable || offset < section->fileOffset || offset - section->fileOffset >= section->fileSize)
            continue;
        *until = uint64_t(section->fileOffset) + section->fileSize;
        for (uint32_t j = 0; j < i; ++j) {
            const ExecutableSection* earlier = &image->sections[j];
            if (earlier->executable && earlier->fileSize != 0 && earlier->fileOffset > offset && earlier->fileOffset < *until)
                *until = earlier->fileOffset;
        }
        return section;
    }
    return 0;
}

// The start of the first executable section after offset, or limit.
uint32_t NextExecutableStart(const ExecutableImage* image, uint32_t offset, uint32_t limit)
{
    uint32_t next = limit;
    for (uint32_t i = 0; i < image->sectionCount; ++i) {
        const ExecutableSection* section = &image->sections[i];
        if (section->executable && section->fileSize != 0 && section->fileOffset > offset && section->fileOffset < next)
            next = section->fileOffset;
    }
    return next;
}

// Where old byte `old` went: with the match being made when it holds it, else with the region
// that holds it.
bool MoveOld(const CompactReferences* r, uint32_t old, uint32_t* moved)
{
    if (old >= r->matchOld && old < r->matchEnd) {
        *moved = r->matchNew + (old - r->matchOld);
        return true;
    }
    uint32_t low = 0, high = r->regionCount;  // the last region starting at or before old is below high
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (r->regions[middle].oldStart <= old) low = middle + 1;
        else high = middle;
    }
    if (low == 0) return false;
    const CompactRegion* region = &r->regions[low - 1];
    if (old - region->oldStart >= region->length) return false;
    *moved = region->newStart + (old - region->oldStart);
    return true;
}

// The new address of the old byte at offset `target` when the regions say where it went.
bool MovedAddress(const CompactReferences* r, uint32_t target, uint64_t* address)
{
    uint32_t moved;
    return MoveOld(r, target, &moved) && ExecutableOffsetToAddress(&r->newImage, moved, address);
}

void PutPredicted(CompactReferences* r, uint32_t field, uint32_t width, uint64_t value, uint32_t end, uint8_t* to)
{
    for (uint32_t i = 0; i < width; ++i) {
        const uint8_t byte = uint8_t(value >> (8 * i));
        if (field + i < end) to[field + i - r->at] = byte;
        else if (r->pendingCount < sizeof r->pending) {
            if (r->pendingCount == 0) r->pendingAt = field + i;
            r->pending[r->pendingCount++] = byte;
        }
    }
    r->predicted++;
}

// What one scan of a piece knows: from[0] is old byte r->at, the scan may start fields before
// end and read old bytes before readable.
struct Scan {
    CompactReferences* r;
    const uint8_t* from;
    uint32_t end;
    uint32_t readable;
    uint32_t width;   // of an address
    uint64_t mask;    // an address's bits
    uint64_t lowest;  // addresses below the first executable section are not taken for pointers
    uint64_t last;    // nor those above the last byte any section holds: most words of code and data
    uint8_t* to;
};

// The rel32 at `position` in executable `section` (whose file bytes end at sectionEnd), predicted.
bool PredictRelative(const Scan* scan, const ExecutableSection* section, uint32_t position, uint32_t fieldLimit,
                     uint32_t* next)
{
    CompactReferences* r = scan->r;
    const ExecutableImage* old = &r->oldImage;
    const uint32_t base = r->at;
    uint32_t field;
    bool code;
    if (fieldLimit - position < 1 + kFieldWidth) return false;
    if (!FindRelativeField(old, scan->from, position - base, fieldLimit - base, &field, &code) ||
        fieldLimit - base - field < kFieldWidth)
        return false;
    const int32_t displacement = int32_t(LoadU32(scan->from + field));
    field += base;
    uint64_t target = section->address + (field - section->fileOffset) + kFieldWidth + uint64_t(int64_t(displacement));
    if (old->addressWidth == 4) target = uint32_t(target);
    uint32_t targetOffset;
    uint64_t fieldAddress, targetAddress;
    if (!ExecutableAddressToOffset(old, target, code, &targetOffset) || !MovedAddress(r, targetOffset, &targetAddress) ||
        !ExecutableOffsetToAddress(&r->newImage, r->matchNew + (field - r->matchOld), &fieldAddress))
        return false;
    PutPredicted(r, field, kFieldWidth, uint32_t(targetAddress - (fieldAddress + kFieldWidth)), scan->end, scan->to);
    *next = field + kFieldWidth;
    return true;
}

// The address at `position`, which the word there holds (less the image base), predicted.
bool PredictAddress(const Scan* scan, uint32_t position, uint64_t address, uint32_t* next)
{
    CompactReferences* r = scan->r;
    uint32_t targetOffset;
    uint64_t targetAddress;
    if (!ExecutableAddressToOffset(&r->oldImage, address, false, &targetOffset) ||
        !MovedAddress(r, targetOffset, &targetAddress))
        return false;
    PutPredicted(r, position, scan->width, (targetAddress + r->newImage.imageBase) & scan->mask, scan->end, scan->to);
    *next = position + scan->width;
    return true;
}

// The field of a marked range at or after position, predicted up to stop; returns where the scan
// goes on.
uint32_t ScanOffsets(const Scan* scan, const CompactOffsetRange* range, uint32_t position, uint32_t stop)
{
    CompactReferences* r = scan->r;
    const uint64_t rangeEnd = uint64_t(range->oldStart) + range->length;
    uint32_t field = position + ((range->oldStart - position) & (kFieldWidth - 1));
    for (; field < stop; field += kFieldWidth) {
        if (field + kFieldWidth > rangeEnd || field + kFieldWidth > scan->readable) return stop;
        uint32_t value;
        if (CompactPredictOffset(r, range->kind, field, LoadU32(scan->from + (field - r->at)),
                                 r->matchNew + (field - r->matchOld), &value))
            PutPredicted(r, field, kFieldWidth, value, scan->end, scan->to);
    }
    return field;
}

// Scans old bytes [position, stop), which `section` is the first executable one to hold (0: none
// does), for rel32 fields that end by fieldLimit and for addresses; returns where the scan goes on.
// Most bytes are neither: each is told by a table and two comparisons before any call, with what
// they need in locals.
uint32_t ScanSpan(const Scan* scan, const ExecutableSection* section, uint32_t position, uint32_t stop,
                  uint32_t fieldLimit)
{
    const ExecutableImage* old = &scan->r->oldImage;
    const uint32_t width = scan->width;
    const uint32_t opcodes = section != 0 ? RelativeOpcodeMask(old) : 0;
    // Addresses start at multiples of their width, but in 32-bit code anywhere (instructions hold
    // them); outside code only addresses are looked for.
    const uint32_t misaligned = section != 0 && width == 4 ? 0 : width - 1;
    const uint8_t* from = scan->from;
    const uint32_t base = scan->r->at;
    const uint32_t readable = scan->readable;
    const uint64_t imageBase = old->imageBase, mask = scan->mask, lowest = scan->lowest, last = scan->last;
    while (position < stop) {
        const uint8_t* bytes = from + (position - base);
        uint32_t next;
        if ((relativeOpcodes.kinds[*bytes] & opcodes) != 0 && PredictRelative(scan, section, position, fieldLimit, &next)) {
            position = next;
            continue;
        }
        if ((position & misaligned) == 0 && readable - position >= width) {
            const uint64_t address = ((width == 8 ? LoadU64(bytes) : LoadU32(bytes)) - imageBase) & mask;
            if (address >= lowest && address <= last && PredictAddress(scan, position, address, &next)) {
                position = next;
                continue;
            }
        }
        if (section != 0)
            position++;
        else  // the next multiple of the width, or stop when that comes first
            position = uint64_t(position | misaligned) + 1 < stop ? (position | misaligned) + 1 : stop;
    }
    return position;
}

uint64_t LowestExecutableAddress(const ExecutableImage* image)
{
    uint64_t lowest = ~uint64_t(0);
    for (uint32_t i = 0; i < image->sectionCount; ++i) {
        const ExecutableSection* section = &image->sections[i];
        if (section->executable && section->fileSize != 0 && section->address < lowest) lowest = section->address;
    }
    return lowest;
}

// The highest address whose byte some section's file bytes hold (a section reaching past the top
// of the address space holds the top).
uint64_t LastHeldAddress(const ExecutableImage* image)
{
    uint64_t last = 0;
    for (uint32_t i = 0; i < image->sectionCount; ++i) {
        const ExecutableSection* section = &image->sections[i];
        if (section->fileSize == 0) continue;
        const uint64_t end = section->address + (section->fileSize - 1);
        const uint64_t held = end < section->address ? ~uint64_t(0) : end;
        if (held > last) last = held;
    }
    return last;
}

}  // namespace

bool CompactPredictOffset(const CompactReferences* r, uint32_t kind, uint32_t field, uint32_t value,
                          uint32_t newField, uint32_t* predicted)
{
    uint64_t target = value, fieldAddress = 0, newFieldAddress = 0;
    if (kind == COMPACT_OFFSET_SELF) {
        if (!ExecutableOffsetToAddress(&r->oldImage, field, &fieldAddress) ||
            !ExecutableOffsetToAddress(&r->newImage, newField, &newFieldAddress))
            return false;
        target = fieldAddress + uint64_t(int64_t(int32_t(value)));
        if (r->oldImage.addressWidth == 4) target = uint32_t(target);
    }
    uint32_t targetOffset;
    uint64_t targetAddress;
    if (!ExecutableAddressToOffset(&r->oldImage, target, false, &targetOffset) ||
        !MovedAddress(r, targetOffset, &targetAddress))
        return false;
    *predicted = uint32_t(targetAddress - newFieldAddress);
    return true;
}

void CompactReferencesInit(CompactReferences* references)
{
    // Number sets are probabilities only, each starting at even odds.
    const uint32_t count = COMPACT_TABLE_FIELDS * (uint32_t)(sizeof(CompactNumberModel) / sizeof(uint16_t));
    uint16_t* probability = &references->numbers[0].bitLength[0];
    for (uint32_t i = 0; i < count; ++i) probability[i] = COMPACT_PROB_ONE / 2;
    references->matchOld = references->matchNew = references->matchEnd = 0;
    references->at = references->scanAt = 0;
    references->pendingCount = 0;
    references->predicted = 0;
    references->regionCount = 0;
    references->rangeCount = 0;
    references->rangeAt = 0;
}

void CompactReferencesSetFormat(ExecutableImage* image, uint32_t format)
{
    image->format = format;
    image->imageBase = 0;
    image->sectionCount = 0;
    image->tableCount = 0;
    image->addressWidth = format == EXECUTABLE_PE32 || format == EXECUTABLE_ELF32 ? 4 : 8;
}

ExecutableSection CompactSectionBasis(const ExecutableImage* image, const ExecutableImage* earlier, uint32_t index)
{
    if (earlier != 0 && index < earlier->sectionCount) return earlier->sections[index];
    ExecutableSection basis = {0, 0, 0, 0};
    if (index == 0) return basis;
    const ExecutableSection* before = &image->sections[index - 1];
    basis.fileOffset = before->fileOffset + before->fileSize;
    basis.address = before->address + before->fileSize;
    return basis;
}

void CompactReferencesBeginMatch(CompactReferences* references, uint32_t oldStart, uint32_t newStart, uint32_t length)
{
    references->matchOld = oldStart;
    references->matchNew = newStart;
    references->matchEnd = oldStart + length;
    references->at = oldStart;
    references->scanAt = oldStart;
    references->pendingCount = 0;
    uint32_t low = 0, high = references->rangeCount;  // the first range ending after oldStart is at high
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const CompactOffsetRange* range = &references->ranges[middle];
        if (uint64_t(range->oldStart) + range->length <= oldStart) low = middle + 1;
        else high = middle;
    }
    references->rangeAt = high;
}

uint32_t CompactReferencesPieceLength(const CompactReferences* references, uint32_t held, uint32_t count)
{
    if (held >= references->matchEnd - references->at || count + COMPACT_REFERENCE_LOOKAHEAD <= held) return count;
    return held - COMPACT_REFERENCE_LOOKAHEAD;
}

void CompactReferencesPatch(CompactReferences* r, const uint8_t* from, uint32_t held, uint32_t count, uint8_t* to)
{
    memcpy(to, from, count);
    const uint32_t start = r->at;
    const uint32_t end = start + count;
    // The tail of a field the last piece began.
    uint32_t carried = 0;
    while (carried < r->pendingCount && r->pendingAt + carried < end) {
        to[r->pendingAt + carried - start] = r->pending[carried];
        carried++;
    }
    r->pendingCount -= carried;
    r->pendingAt += carried;
    memmove(r->pending, r->pending + carried, r->pendingCount);

    // The scan reads only what from holds and makes only fields inside the match.
    const uint32_t width = r->oldImage.addressWidth;
    Scan scan = {r,     from,
                 end,   held < r->matchEnd - start ? start + held : r->matchEnd,
                 width, width == 8 ? ~uint64_t(0) : 0xFFFFFFFFu,
                 LowestExecutableAddress(&r->oldImage), LastHeldAddress(&r->oldImage), to};
    uint32_t position = r->scanAt > start ? r->scanAt : start;
    while (position < end) {
        while (r->rangeAt < r->rangeCount &&
               uint64_t(r->ranges[r->rangeAt].oldStart) + r->ranges[r->rangeAt].length <= position)
            r->rangeAt++;
        // A marked range is scanned for its fields alone; the rest up to the next range as code or data.
        const CompactOffsetRange* range = r->rangeAt < r->rangeCount ? &r->ranges[r->rangeAt] : 0;
        if (range != 0 && range->oldStart <= position) {
            const uint32_t rangeEnd = range->oldStart + range->length;
            position = ScanOffsets(&scan, range, position, rangeEnd < end ? rangeEnd : end);
            continue;
        }
        const uint32_t before = range != 0 && range->oldStart < end ? range->oldStart : end;
        uint64_t until;
        const ExecutableSection* section = ExecutableSectionAt(&r->oldImage, position, &until);
        if (section == 0) {
            const uint32_t stop = NextExecutableStart(&r->oldImage, position, before);
            position = ScanSpan(&scan, 0, position, stop, 0);
            continue;
        }
        const uint64_t sectionEnd = uint64_t(section->fileOffset) + section->fileSize;
        const uint32_t fieldLimit = sectionEnd < scan.readable ? uint32_t(sectionEnd) : scan.readable;
        position = ScanSpan(&scan, section, position, until < before ? uint32_t(until) : before, fieldLimit);
    }
    r->scanAt = position;
    r->at = end;
}
