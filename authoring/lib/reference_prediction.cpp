/*
 * Measures how many of the byte differences left by a match-based delta could be explained by
 * moving executable references. MatchedRegions turns the commands into regions in new-file order.
 * Each old reference lying wholly inside a region is carried to its new position. Its target moves
 * with its own region or, through OldToNew, with the region covering it. PredictedValue then gives
 * the bytes the new file would hold, and these are compared with the actual and old bytes to fill
 * the counters. Byte counts over matches are gathered for any pair of files, reference counts only
 * when both are images of one format.
 */
#include "authoring/lib/reference_prediction.h"

#include <algorithm>

namespace zev {
namespace {

// A match: new bytes [newStart, newStart + length) from old bytes [oldStart, ...).
struct Region {
    uint32_t newStart;
    uint32_t oldStart;
    uint32_t length;
    bool HoldsOld(uint64_t position, uint32_t width) const
    {
        // The end is compared in 64 bits so that oldStart + length near 2^32 cannot wrap; a width
        // of 1 tests one byte.
        return position >= oldStart && position + width <= uint64_t(oldStart) + length;
    }
};

std::vector<Region> MatchedRegions(const std::vector<CompactCommand>& commands)
{
    std::vector<Region> regions;
    uint32_t at = 0;
    for (const CompactCommand& command : commands) {
        // Each command's match comes before its literals, so its region starts at the current new
        // position, and both lengths then advance it.
        if (command.match != 0) regions.push_back({at, command.oldPosition, command.match});
        at += command.match + command.literal;
    }
    return regions;
}

// Old offsets to new ones through the matches; where matches share old bytes, the one that starts
// nearest before the offset.
class OldToNew {
public:
    explicit OldToNew(const std::vector<Region>& regions) : byOld_(regions)
    {
        std::sort(byOld_.begin(), byOld_.end(),
                  [](const Region& a, const Region& b) { return a.oldStart < b.oldStart; });
        uint64_t reach = 0;
        for (const Region& region : byOld_) {
            // reaches_ is a running maximum of old ends in start order. For example, regions at
            // old 0 with length 100 and at old 10 with length 5 give reaches 100, 100.
            reach = std::max(reach, uint64_t(region.oldStart) + region.length);
            reaches_.push_back(reach);
        }
    }

    bool Map(uint32_t old, uint32_t* mapped) const
    {
        auto after = std::upper_bound(byOld_.begin(), byOld_.end(), old,
                                      [](uint32_t value, const Region& region) { return value < region.oldStart; });
        // The scan goes back from the last region starting at or before old, nearest start first.
        // It stops once the reach up to a region no longer passes old. With the regions above and
        // old = 50, it skips the region at 10 (it ends at 15) and maps through the one at 0.
        for (size_t i = size_t(after - byOld_.begin()); i-- > 0 && reaches_[i] > old;) {
            if (byOld_[i].HoldsOld(old, 1)) {
                *mapped = byOld_[i].newStart + (old - byOld_[i].oldStart);
                return true;
            }
        }
        return false;
    }

private:
    std::vector<Region> byOld_;
    std::vector<uint64_t> reaches_;  // the furthest old end of the regions up to each
};

struct Side {
    const Bytes* data;
    ExecutableImage image;
    std::vector<ExecutableReference> references;
};

// The bytes the new file holds at newPosition if the old reference moved as predicted.
bool PredictedValue(const Side& side, const ExecutableReference& reference, uint32_t newPosition,
                    uint32_t newTarget, uint64_t* value)
{
    uint64_t target, field;
    // Addresses come from the new image, since the value is what the new file should hold.
    if (!ExecutableOffsetToAddress(&side.image, newTarget, &target)) return false;
    if (reference.kind == REFERENCE_RELATIVE) {
        if (!ExecutableOffsetToAddress(&side.image, newPosition, &field)) return false;
        *value = uint32_t(target - (field + reference.width));
        return true;
    }
    if (reference.kind == REFERENCE_IMAGE) {
        *value = uint32_t(target);
        return true;
    }
    // Other kinds hold an absolute address: PE images add the image base, and 4-byte fields keep
    // only the low 32 bits.
    const bool pe = side.image.format == EXECUTABLE_PE32 || side.image.format == EXECUTABLE_PE32_PLUS;
    *value = pe ? target + side.image.imageBase : target;
    if (reference.width == 4) *value = uint32_t(*value);
    return true;
}

bool HasReferenceAt(const std::vector<ExecutableReference>& references, uint32_t position)
{
    auto at = std::lower_bound(references.begin(), references.end(), position,
                               [](const ExecutableReference& r, uint32_t p) { return r.position < p; });
    return at != references.end() && at->position == position;
}

}  // namespace

std::vector<ExecutableReference> ListExecutableReferences(const Bytes& data, ExecutableImage* image)
{
    std::vector<ExecutableReference> references;
    if (data.size() > UINT32_MAX || !ReadExecutableImage(data.data(), uint32_t(data.size()), image)) return references;
    // Fields never overlap and are at least 4 bytes wide; only tables that name a field more than
    // once (their repeats are dropped after they are listed) ask for more room.
    size_t room = data.size() / 4 + 1;
    // Each pass fills a fresh list. When any were dropped for lack of room, the room grows by that
    // many and the search runs again.
    for (;;) {
        references.resize(room);
        ReferenceList list = {references.data(), uint32_t(room), 0, 0};
        FindExecutableReferences(image, data.data(), uint32_t(data.size()), &list);
        if (list.dropped == 0) {
            references.resize(list.count);
            return references;
        }
        room += list.dropped;
    }
}

ReferencePrediction PredictReferences(const Bytes& oldData, const Bytes& newData,
                                      const std::vector<CompactCommand>& commands)
{
    ReferencePrediction result;
    // image is declared before references, so it is built first and then filled by the listing
    // call in the same initializer; reordering the fields of Side would break this.
    Side oldSide{&oldData, {}, ListExecutableReferences(oldData, &oldSide.image)};
    Side newSide{&newData, {}, ListExecutableReferences(newData, &newSide.image)};
    const std::vector<Region> regions = MatchedRegions(commands);
    // Byte counts are taken before the format check, so they are filled even for files that are
    // not executables.
    for (const Region& region : regions) {
        result.matchedBytes += region.length;
        for (uint32_t i = 0; i < region.length; ++i)
            result.differingBytes += oldData[region.oldStart + i] != newData[region.newStart + i];
    }
    // Both files must parse as images of one format; otherwise only the byte counts are returned.
    if (oldSide.image.format == EXECUTABLE_NONE || oldSide.image.format != newSide.image.format) return result;
    result.executable = true;
    result.oldReferences = oldSide.references.size();
    result.newReferences = newSide.references.size();

    const OldToNew oldToNew(regions);
    for (const Region& region : regions) {
        // References are sorted by position, so those starting inside the region form one run
        // found by binary search.
        auto first = std::lower_bound(oldSide.references.begin(), oldSide.references.end(), region.oldStart,
                                      [](const ExecutableReference& r, uint32_t p) { return r.position < p; });
        for (auto reference = first; reference != oldSide.references.end() && reference->position < uint64_t(region.oldStart) + region.length; ++reference) {
            // A field that runs past the region's end, or has no target, is skipped and counted
            // nowhere.
            if (!region.HoldsOld(reference->position, reference->width) || reference->target == REFERENCE_NO_TARGET) continue;
            const uint32_t newPosition = region.newStart + (reference->position - region.oldStart);
            // A target in the reference's own match moves with it; elsewhere, with the match holding it.
            uint32_t newTarget;
            if (region.HoldsOld(reference->target, 1)) newTarget = region.newStart + (reference->target - region.oldStart);
            else if (!oldToNew.Map(reference->target, &newTarget)) continue;
            uint64_t value;
            if (!PredictedValue(newSide, *reference, newPosition, newTarget, &value)) continue;

            bool right = true;
            uint32_t changed = 0, spoiled = 0;
            // Example: width 4, old bytes 10 20 30 40, actual 14 20 30 40, predicted 14 20 30 41.
            // This is wrong, with changed 1 and spoiled 1, the last byte being one that the match
            // alone already gave.
            for (uint32_t i = 0; i < reference->width; ++i) {
                const uint8_t predicted = uint8_t(value >> (8 * i));
                const uint8_t actual = newData[newPosition + i];
                const uint8_t old = oldData[reference->position + i];
                right = right && predicted == actual;
                changed += actual != old;
                spoiled += actual == old && predicted != actual;
            }
            // A right prediction explains its changed bytes even when the new listing has no
            // reference at that position, but it counts as predicted only when it does.
            if (right) {
                result.explainedBytes += changed;
                if (HasReferenceAt(newSide.references, newPosition)) {
                    result.predicted++;
                    result.predictedChanged += changed != 0;
                }
            } else {
                result.wrong++;
                result.spoiledBytes += spoiled;
            }
        }
    }
    return result;
}

}  // namespace zev
