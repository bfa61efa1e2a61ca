#include "authoring/lib/repeat_finder.h"

#include <algorithm>

#include "package/compact_model.h"
#include "package/produced_window.h"

namespace zev {
namespace {

// Hash tables as large as the file calls for, up to a bucket for every position of the window: a
// package of many small files starts many finders.
constexpr uint32_t kMinHashBits = 10;
constexpr uint32_t kMaxHashBits = 20;
constexpr uint32_t kWindowMask = COMPACT_WINDOW_SIZE - 1;
// Earlier places with the same four bytes looked at per position, and a length past which the
// search stops: enough for text and code, where longer chains find little more.
constexpr int kChainLimit = 96;
constexpr uint32_t kGoodLength = 256;
// A literal byte costs about this many eighths of a bit once the literal model has learnt, and a
// repeat its number of bits for the distance, the lengths and the command: what a repeat saves is
// weighed in those units.
constexpr int64_t kLiteralCost = 6 * 8;

uint32_t BitLength(uint64_t value)
{
    uint32_t length = 0;
    for (; value != 0; value >>= 1) ++length;
    return length;
}

uint32_t HashBitsFor(size_t size)
{
    return std::clamp(BitLength(size), kMinHashBits, kMaxHashBits);
}

}  // namespace

RepeatFinder::RepeatFinder(const Bytes& data)
    : data_(data),
      hashBits_(HashBitsFor(data.size())),
      head_(size_t(1) << hashBits_, -1),
      older_(std::min<size_t>(data.size(), COMPACT_WINDOW_SIZE), -1)
{
}

uint32_t RepeatFinder::HashAt(size_t position) const
{
    const uint8_t* bytes = &data_[position];
    uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return (value * 2654435761u) >> (32 - hashBits_);
}

void RepeatFinder::IndexUpTo(size_t position)
{
    // Positions that will have left the window by then are never looked up.
    if (position > COMPACT_WINDOW_SIZE) indexed_ = std::max(indexed_, position - COMPACT_WINDOW_SIZE);
    for (; indexed_ < position && indexed_ + 4 <= data_.size(); ++indexed_) {
        int32_t& head = head_[HashAt(indexed_)];
        older_[indexed_ & kWindowMask] = head;
        head = int32_t(indexed_);
    }
    indexed_ = std::max(indexed_, position);
}

RepeatFinder::Candidate RepeatFinder::Best(size_t position, size_t end) const
{
    Candidate best;
    const uint8_t* here = &data_[position];
    size_t limit = end - position;
    auto lengthAt = [&](size_t from) {
        size_t length = 0;
        while (length < limit && data_[from + length] == here[length]) ++length;
        return uint32_t(length);
    };
    for (uint32_t distance : recent_) {
        if (distance == 0 || distance > position) continue;
        Candidate found{lengthAt(position - distance), distance};
        if (Gain(found) > Gain(best)) best = found;
    }
    if (limit < 4 || best.length == limit) return best;
    int32_t candidate = head_[HashAt(position)];
    for (int chain = 0; chain < kChainLimit && candidate >= 0; ++chain) {
        size_t from = size_t(candidate);
        if (from >= position || position - from > COMPACT_WINDOW_SIZE) break;
        if (data_[from + best.length] == here[best.length]) {
            Candidate found{lengthAt(from), uint32_t(position - from)};
            if (Gain(found) > Gain(best)) best = found;
            if (best.length >= kGoodLength || best.length == limit) break;
        }
        int32_t next = older_[from & kWindowMask];
        if (next >= candidate) break;
        candidate = next;
    }
    return best;
}

// Eighths of a bit a candidate saves over literals, by a rough price of its command.
int64_t RepeatFinder::Gain(const Candidate& candidate) const
{
    if (candidate.length == 0) return 0;
    int64_t cost = (13 + BitLength(candidate.distance)) * 8;
    for (uint32_t i = 0; i < COMPACT_RECENT_DISTANCES; ++i)
        if (recent_[i] == candidate.distance) cost = (6 + 2 * i) * 8;
    cost += BitLength(candidate.length) * 8;
    return int64_t(candidate.length) * kLiteralCost - cost;
}

std::vector<Repeat> RepeatFinder::Find(size_t begin, size_t end)
{
    std::vector<Repeat> repeats;
    size_t position = begin;
    while (position < end) {
        IndexUpTo(position);
        Candidate best = Best(position, end);
        // One byte later may start a better repeat: the byte goes out as a literal instead.
        while (Gain(best) > 0 && best.length < kGoodLength / 8 && position + 1 < end) {
            IndexUpTo(position + 1);
            Candidate next = Best(position + 1, end);
            if (Gain(next) <= Gain(best) + kLiteralCost) break;
            best = next;
            ++position;
        }
        if (Gain(best) <= 0) {
            ++position;
            continue;
        }
        repeats.push_back({position, best.length, best.distance});
        TakeDistance(recent_, DistanceNumber(recent_, best.distance));
        position += best.length;
    }
    IndexUpTo(end);
    return repeats;
}

}  // namespace zev
