#include "authoring/lib/compact_reference_tables.h"

#include <algorithm>

namespace zev {
namespace {

// Shorter regions cost more to send than the targets they move are worth.
constexpr uint32_t kMinRegion = 32;

// The matches, those that follow one another at the same distance joined, by old start, each
// trimmed to begin after the last one's end; the longest ones when there are too many.
std::vector<CompactRegion> FindRegions(const std::vector<CompactCommand>& found)
{
    std::vector<CompactRegion> regions;
    uint64_t newAt = 0;
    for (const CompactCommand& command : found) {
        if (command.match != 0) {
            const int64_t shift = int64_t(newAt) - command.oldPosition;
            CompactRegion* last = regions.empty() ? nullptr : &regions.back();
            if (last != nullptr && int64_t(last->newStart) - last->oldStart == shift &&
                last->oldStart + last->length <= command.oldPosition)
                last->length = command.oldPosition + command.match - last->oldStart;
            else
                regions.push_back({command.oldPosition, uint32_t(newAt), command.match});
        }
        newAt += uint64_t(command.match) + command.literal;
    }
    std::sort(regions.begin(), regions.end(), [](const CompactRegion& a, const CompactRegion& b) {
        return a.oldStart != b.oldStart ? a.oldStart < b.oldStart : a.length > b.length;
    });
    std::vector<CompactRegion> kept;
    uint64_t oldEnd = 0;
    for (CompactRegion region : regions) {
        if (region.oldStart < oldEnd) {
            const uint64_t cut = oldEnd - region.oldStart;
            if (cut >= region.length) continue;
            region.oldStart += uint32_t(cut);
            region.newStart += uint32_t(cut);
            region.length -= uint32_t(cut);
        }
        if (region.length < kMinRegion) continue;
        kept.push_back(region);
        oldEnd = uint64_t(region.oldStart) + region.length;
    }
    if (kept.size() > COMPACT_MAX_REGIONS) {
        std::nth_element(kept.begin(), kept.begin() + COMPACT_MAX_REGIONS, kept.end(),
                         [](const CompactRegion& a, const CompactRegion& b) { return a.length > b.length; });
        kept.resize(COMPACT_MAX_REGIONS);
        std::sort(kept.begin(), kept.end(),
                  [](const CompactRegion& a, const CompactRegion& b) { return a.oldStart < b.oldStart; });
    }
    return kept;
}

void TakeSections(const ExecutableImage& read, ExecutableImage* image)
{
    CompactReferencesSetFormat(image, read.format);
    image->imageBase = read.imageBase;
    image->sectionCount = read.sectionCount;
    std::copy(read.sections, read.sections + read.sectionCount, image->sections);
}

void WriteWide(RangeEncoder* coder, CompactNumberModel* model, uint64_t value)
{
    coder->EncodeNumber(model, uint32_t(value));
    coder->EncodeNumber(model, uint32_t(value >> 32));
}

void WriteSections(RangeEncoder* coder, CompactNumberModel* model, const ExecutableImage& image)
{
    WriteWide(coder, model, image.imageBase);
    coder->EncodeNumber(model, image.sectionCount);
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        const ExecutableSection& section = image.sections[i];
        WriteWide(coder, model, section.address);
        coder->EncodeNumber(model, section.fileOffset);
        coder->EncodeNumber(model, section.fileSize);
        coder->EncodeNumber(model, section.executable);
    }
}

}  // namespace

bool PrepareCompactReferences(const Bytes& oldData, const Bytes& newData, const std::vector<CompactCommand>& found,
                              CompactReferences* references)
{
    if (oldData.size() > UINT32_MAX || newData.size() > UINT32_MAX) return false;
    ExecutableImage oldImage, newImage;
    if (!ReadExecutableImage(oldData.data(), uint32_t(oldData.size()), &oldImage) ||
        !ReadExecutableImage(newData.data(), uint32_t(newData.size()), &newImage) || oldImage.format != newImage.format)
        return false;
    TakeSections(oldImage, &references->oldImage);
    TakeSections(newImage, &references->newImage);
    const std::vector<CompactRegion> regions = FindRegions(found);
    // Each region's distance goes out as a 32-bit change from the last one's.
    int64_t shift = 0;
    for (const CompactRegion& region : regions) {
        const int64_t next = int64_t(region.newStart) - region.oldStart;
        if (next - shift > int64_t(UINT32_MAX) || shift - next > int64_t(UINT32_MAX)) return false;
        shift = next;
    }
    std::copy(regions.begin(), regions.end(), references->regions);
    references->regionCount = uint32_t(regions.size());
    return true;
}

void WriteCompactReferenceTables(RangeEncoder* coder, CompactReferences* references)
{
    CompactNumberModel* numbers = references->numbers;
    coder->EncodeNumber(&numbers[COMPACT_TABLE_FORMAT], references->oldImage.format);
    WriteSections(coder, &numbers[COMPACT_TABLE_SECTION], references->oldImage);
    WriteSections(coder, &numbers[COMPACT_TABLE_SECTION], references->newImage);
    coder->EncodeNumber(&numbers[COMPACT_TABLE_REGION_COUNT], references->regionCount);
    uint64_t oldEnd = 0;
    int64_t shift = 0;
    for (uint32_t i = 0; i < references->regionCount; ++i) {
        const CompactRegion& region = references->regions[i];
        const int64_t change = (int64_t(region.newStart) - region.oldStart) - shift;
        coder->EncodeNumber(&numbers[COMPACT_TABLE_REGION_GAP], uint32_t(region.oldStart - oldEnd));
        coder->EncodeNumber(&numbers[COMPACT_TABLE_REGION_SHIFT], uint32_t(change < 0 ? -change : change));
        if (change != 0) coder->EncodeBit(&numbers[COMPACT_TABLE_REGION_SHIFT].sign, change < 0 ? 1 : 0);
        coder->EncodeNumber(&numbers[COMPACT_TABLE_REGION_LENGTH], region.length);
        shift += change;
        oldEnd = uint64_t(region.oldStart) + region.length;
    }
}

}  // namespace zev
