/*
 * Decodes a compact record's reference tables from a range coder, in a fixed order: the executable
 * format, the old section map, the new one, the regions, then the marked ranges. Each kind of
 * field has its own number model in references->numbers. The new map is sent as changes from the
 * old one, so the old map must be read first. Regions and ranges are sent as gaps after the
 * previous end, which keeps each list sorted and non-overlapping, and each is checked against the
 * file sizes.
 */
#include "package/compact_reference_tables.h"

namespace {

uint64_t DecodeWide(RangeDecoder* coder, CompactNumberModel* model)
{
    // Kept in its own statement so the low half is always decoded first; inside one expression the
    // order of the two calls would be unspecified.
    const uint64_t low = DecodeNumber(coder, model);
    return low | uint64_t(DecodeNumber(coder, model)) << 32;
}

// A magnitude, then its sign when it is not 0 (1: negative), as the two's complement of its width.
uint64_t DecodeSigned(RangeDecoder* coder, CompactNumberModel* model, bool wide)
{
    const uint64_t magnitude = wide ? DecodeWide(coder, model) : DecodeNumber(coder, model);
    // No sign bit is sent for 0. For magnitude 5 with sign 1 the result is 0xFFFFFFFFFFFFFFFB,
    // which a uint32_t cast turns into 0xFFFFFFFB, so adding it subtracts 5.
    return magnitude != 0 && DecodeBit(coder, &model->sign) != 0 ? 0 - magnitude : magnitude;
}

// Each section as changes from its basis (CompactSectionBasis): the file offset, the address's
// distance from the file offset, the length; then whether it is executable.
bool ReadSections(RangeDecoder* coder, CompactNumberModel* numbers, ExecutableImage* image,
                  const ExecutableImage* earlier)
{
    CompactNumberModel* fresh = &numbers[COMPACT_TABLE_SECTION];
    image->imageBase = DecodeWide(coder, fresh);
    const uint32_t count = DecodeNumber(coder, fresh);
    // Checked before sectionCount is stored, so sections[] is never overrun; on refusal the count
    // stays 0 from CompactReferencesSetFormat.
    if (count > EXECUTABLE_MAX_SECTIONS) return false;
    image->sectionCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const ExecutableSection basis = CompactSectionBasis(image, earlier, i);
        CompactNumberModel* model =
            earlier != 0 && i < earlier->sectionCount ? &numbers[COMPACT_TABLE_SECTION_CHANGE] : fresh;
        ExecutableSection* section = &image->sections[i];
        section->fileOffset = basis.fileOffset + uint32_t(DecodeSigned(coder, model, false));
        // For basis offset 0x400 at address 0x1000, a decoded offset 0x600 and a change of 0 give
        // address 0x1200.
        section->address = section->fileOffset + (basis.address - basis.fileOffset) + DecodeSigned(coder, model, true);
        section->fileSize = basis.fileSize + uint32_t(DecodeSigned(coder, model, false));
        section->executable = DecodeNumber(coder, model) != 0;
    }
    return true;
}

// Regions by old start, each after the last one's end, each inside both files.
bool ReadRegions(RangeDecoder* coder, CompactReferences* r, uint32_t oldSize, uint32_t newSize)
{
    CompactNumberModel* numbers = r->numbers;
    const uint32_t count = DecodeNumber(coder, &numbers[COMPACT_TABLE_REGION_COUNT]);
    if (count > COMPACT_MAX_REGIONS) return false;
    uint64_t oldEnd = 0;
    int64_t shift = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // 64-bit, so gap plus end cannot wrap before the size checks.
        const uint64_t oldStart = oldEnd + DecodeNumber(coder, &numbers[COMPACT_TABLE_REGION_GAP]);
        const uint32_t change = DecodeNumber(coder, &numbers[COMPACT_TABLE_REGION_SHIFT]);
        const bool backwards = change != 0 && DecodeBit(coder, &numbers[COMPACT_TABLE_REGION_SHIFT].sign) != 0;
        // Each shift is sent as a change from the previous region's shift: +16, then 4 backwards,
        // gives +12.
        shift += backwards ? -int64_t(change) : int64_t(change);
        const uint32_t length = DecodeNumber(coder, &numbers[COMPACT_TABLE_REGION_LENGTH]);
        const int64_t newStart = int64_t(oldStart) + shift;
        // A zero length is refused, so each start lies strictly after the previous one.
        if (length == 0 || oldStart + length > oldSize) return false;
        if (newStart < 0 || uint64_t(newStart) + length > newSize) return false;
        r->regions[i].oldStart = uint32_t(oldStart);
        r->regions[i].newStart = uint32_t(newStart);
        r->regions[i].length = length;
        oldEnd = oldStart + length;
    }
    // Stored only after every region passed its checks.
    r->regionCount = count;
    return true;
}

// Marked ranges by old start, each after the last one's end, inside the old file, of a known kind.
bool ReadRanges(RangeDecoder* coder, CompactReferences* r, uint32_t oldSize)
{
    CompactNumberModel* numbers = r->numbers;
    const uint32_t count = DecodeNumber(coder, &numbers[COMPACT_TABLE_RANGE_COUNT]);
    if (count > COMPACT_MAX_OFFSET_RANGES) return false;
    uint64_t oldEnd = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t oldStart = oldEnd + DecodeNumber(coder, &numbers[COMPACT_TABLE_RANGE_GAP]);
        const uint32_t length = DecodeNumber(coder, &numbers[COMPACT_TABLE_RANGE_LENGTH]);
        const uint32_t kind = DecodeNumber(coder, &numbers[COMPACT_TABLE_RANGE_KIND]);
        if (length == 0 || oldStart + length > oldSize || kind >= COMPACT_OFFSET_KINDS) return false;
        r->ranges[i].oldStart = uint32_t(oldStart);
        r->ranges[i].length = length;
        r->ranges[i].kind = kind;
        oldEnd = oldStart + length;
    }
    r->rangeCount = count;
    return true;
}

}  // namespace

ResultCode ReadCompactReferenceTables(RangeDecoder* coder, CompactReferences* references, uint32_t oldSize,
                                      uint32_t newSize)
{
    const uint32_t format = DecodeNumber(coder, &references->numbers[COMPACT_TABLE_FORMAT]);
    // Refused before either map is filled.
    if (format < EXECUTABLE_PE32 || format > EXECUTABLE_ELF64) return ERR_BAD_DIFF;
    CompactReferencesSetFormat(&references->oldImage, format);
    CompactReferencesSetFormat(&references->newImage, format);
    if (!ReadSections(coder, references->numbers, &references->oldImage, 0) ||
        !ReadSections(coder, references->numbers, &references->newImage, &references->oldImage) ||
        !ReadRegions(coder, references, oldSize, newSize) || !ReadRanges(coder, references, oldSize))
        return coder->failure != RESULT_OK ? coder->failure : ERR_BAD_DIFF;
    // Tables that passed their checks can still come from a failed coder, so its state is the
    // result.
    return coder->failure;
}
