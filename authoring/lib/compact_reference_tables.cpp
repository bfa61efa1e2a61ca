#include "authoring/lib/compact_reference_tables.h"

#include <algorithm>

#include "package/package_fields.h"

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

// A marked range pays for itself from this many bytes made right on (its three numbers cost a few
// bytes), and ends where what it spoils after its best point comes to kMaxLoss bytes.
constexpr int64_t kMinGain = 8;
constexpr int64_t kMaxLoss = 16;
// The score of a field in code: it ends a range and starts none.
constexpr int32_t kCodeField = -int32_t(kMaxLoss);

struct OffsetRangeCandidate {
    CompactOffsetRange range;
    int64_t gain;
};

// For each 4-byte field at a multiple of 4 in a match and each kind: the bytes that marking it
// makes equal to the new ones, less those it makes unequal, against the prediction of the
// unmarked scan (each kind's scores one after the other, by field).
std::vector<int32_t> ScoreOffsetFields(const Bytes& oldData, const Bytes& newData,
                                       const std::vector<CompactCommand>& found, CompactReferences* references)
{
    const size_t fields = oldData.size() / 4;
    std::vector<int32_t> scores(fields * COMPACT_OFFSET_KINDS);
    std::vector<uint8_t> unmarked;
    uint32_t newAt = 0;
    for (const CompactCommand& c : found) {
        if (c.match != 0) {
            unmarked.resize(c.match);
            CompactReferencesBeginMatch(references, c.oldPosition, newAt, c.match);
            CompactReferencesPatch(references, &oldData[c.oldPosition], c.match, c.match, unmarked.data());
            for (uint32_t field = (c.oldPosition + 3) & ~3u; field + 4 <= c.oldPosition + c.match; field += 4) {
                const uint32_t at = field - c.oldPosition;
                const uint32_t value = LoadU32(&oldData[field]);
                for (uint32_t kind = 0; kind < COMPACT_OFFSET_KINDS; ++kind) {
                    uint32_t predicted = value;
                    CompactPredictOffset(references, kind, field, value, newAt + at, &predicted);
                    int32_t score = 0;
                    for (uint32_t i = 0; i < 4; ++i) {
                        const uint8_t wanted = newData[newAt + at + i];
                        score += (uint8_t(predicted >> (8 * i)) == wanted) - (unmarked[at + i] == wanted);
                    }
                    scores[kind * fields + field / 4] += score;
                }
            }
        }
        newAt += c.match + c.literal;
    }
    references->predicted = 0;
    // Code is left to the scan for instructions: marks there, where a 4-byte value that happens to
    // land in the image is common, cost more bits than they save (measured on 32-bit DLLs).
    const ExecutableImage& image = references->oldImage;
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        const ExecutableSection& section = image.sections[i];
        if (!section.executable) continue;
        const size_t last = std::min(fields, (size_t(section.fileOffset) + section.fileSize + 3) / 4);
        for (size_t field = section.fileOffset / 4; field < last; ++field)
            for (uint32_t kind = 0; kind < COMPACT_OFFSET_KINDS; ++kind) scores[kind * fields + field] = kCodeField;
    }
    return scores;
}

// The stretches of fields where marking them as `kind` gains most: each starts at a gain, runs to
// its best point and ends when the loss after it reaches kMaxLoss.
void FindKindRanges(const int32_t* scores, size_t fields, uint32_t kind, std::vector<OffsetRangeCandidate>* out)
{
    bool open = false;
    int64_t sum = 0, best = 0;
    size_t start = 0, bestEnd = 0;
    auto close = [&]() {
        if (open && best >= kMinGain)
            out->push_back({{uint32_t(start * 4), uint32_t((bestEnd - start) * 4), kind}, best});
        open = false;
    };
    for (size_t field = 0; field < fields; ++field) {
        const int32_t score = scores[field];
        if (!open) {
            if (score <= 0) continue;
            open = true;
            start = field;
            sum = best = score;
            bestEnd = field + 1;
            continue;
        }
        sum += score;
        if (sum > best) {
            best = sum;
            bestEnd = field + 1;
        } else if (sum <= best - kMaxLoss || sum <= 0) {
            close();
        }
    }
    close();
}

// The ranges to mark: the best of each kind, overlaps settled for the larger gain, the ones that
// gain most when there are too many.
std::vector<CompactOffsetRange> FindOffsetRanges(const Bytes& oldData, const Bytes& newData,
                                                 const std::vector<CompactCommand>& found,
                                                 CompactReferences* references)
{
    const std::vector<int32_t> scores = ScoreOffsetFields(oldData, newData, found, references);
    const size_t fields = oldData.size() / 4;
    std::vector<OffsetRangeCandidate> candidates;
    for (uint32_t kind = 0; kind < COMPACT_OFFSET_KINDS; ++kind)
        FindKindRanges(&scores[kind * fields], fields, kind, &candidates);
    std::sort(candidates.begin(), candidates.end(), [](const OffsetRangeCandidate& a, const OffsetRangeCandidate& b) {
        return a.range.oldStart < b.range.oldStart;
    });
    std::vector<OffsetRangeCandidate> kept;
    for (const OffsetRangeCandidate& candidate : candidates) {
        if (!kept.empty() && kept.back().range.oldStart + kept.back().range.length > candidate.range.oldStart) {
            if (candidate.gain > kept.back().gain) kept.back() = candidate;
            continue;
        }
        kept.push_back(candidate);
    }
    if (kept.size() > COMPACT_MAX_OFFSET_RANGES) {
        std::nth_element(kept.begin(), kept.begin() + COMPACT_MAX_OFFSET_RANGES, kept.end(),
                         [](const OffsetRangeCandidate& a, const OffsetRangeCandidate& b) { return a.gain > b.gain; });
        kept.resize(COMPACT_MAX_OFFSET_RANGES);
        std::sort(kept.begin(), kept.end(), [](const OffsetRangeCandidate& a, const OffsetRangeCandidate& b) {
            return a.range.oldStart < b.range.oldStart;
        });
    }
    std::vector<CompactOffsetRange> ranges;
    for (const OffsetRangeCandidate& candidate : kept) ranges.push_back(candidate.range);
    return ranges;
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

void WriteSigned(RangeEncoder* coder, CompactNumberModel* model, uint64_t value, bool wide)
{
    const bool negative = wide ? int64_t(value) < 0 : int32_t(uint32_t(value)) < 0;
    const uint64_t magnitude = negative ? 0 - value : value;
    if (wide) WriteWide(coder, model, magnitude);
    else coder->EncodeNumber(model, uint32_t(magnitude));
    if ((wide ? magnitude : uint32_t(magnitude)) != 0) coder->EncodeBit(&model->sign, negative ? 1 : 0);
}

// Each section as changes from its basis: earlier sections of the map, or the old map's section of
// the same index (package/compact_reference_tables reads them).
void WriteSections(RangeEncoder* coder, CompactNumberModel* numbers, const ExecutableImage& image,
                   const ExecutableImage* earlier)
{
    CompactNumberModel* fresh = &numbers[COMPACT_TABLE_SECTION];
    WriteWide(coder, fresh, image.imageBase);
    coder->EncodeNumber(fresh, image.sectionCount);
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        const ExecutableSection basis = CompactSectionBasis(&image, earlier, i);
        CompactNumberModel* model =
            earlier != nullptr && i < earlier->sectionCount ? &numbers[COMPACT_TABLE_SECTION_CHANGE] : fresh;
        const ExecutableSection& section = image.sections[i];
        WriteSigned(coder, model, uint32_t(section.fileOffset - basis.fileOffset), false);
        WriteSigned(coder, model, section.address - section.fileOffset - (basis.address - basis.fileOffset), true);
        WriteSigned(coder, model, uint32_t(section.fileSize - basis.fileSize), false);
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
    const std::vector<CompactOffsetRange> ranges = FindOffsetRanges(oldData, newData, found, references);
    std::copy(ranges.begin(), ranges.end(), references->ranges);
    references->rangeCount = uint32_t(ranges.size());
    return true;
}

void WriteCompactReferenceTables(RangeEncoder* coder, CompactReferences* references)
{
    CompactNumberModel* numbers = references->numbers;
    coder->EncodeNumber(&numbers[COMPACT_TABLE_FORMAT], references->oldImage.format);
    WriteSections(coder, numbers, references->oldImage, nullptr);
    WriteSections(coder, numbers, references->newImage, &references->oldImage);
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
    coder->EncodeNumber(&numbers[COMPACT_TABLE_RANGE_COUNT], references->rangeCount);
    oldEnd = 0;
    for (uint32_t i = 0; i < references->rangeCount; ++i) {
        const CompactOffsetRange& range = references->ranges[i];
        coder->EncodeNumber(&numbers[COMPACT_TABLE_RANGE_GAP], uint32_t(range.oldStart - oldEnd));
        coder->EncodeNumber(&numbers[COMPACT_TABLE_RANGE_LENGTH], range.length);
        coder->EncodeNumber(&numbers[COMPACT_TABLE_RANGE_KIND], range.kind);
        oldEnd = uint64_t(range.oldStart) + range.length;
    }
}

}  // namespace zev
