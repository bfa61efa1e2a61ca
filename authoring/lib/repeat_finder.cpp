#include "authoring/lib/repeat_finder.h"

#include <algorithm>

#include "package/compact_model.h"

namespace zev {
namespace {

// Hash tables as large as the file calls for, up to a bucket for every position of the window: a
// package of many small files starts many finders.
constexpr uint32_t kMinHashBits = 10;
constexpr uint32_t kMaxHashBits = 20;
constexpr uint32_t kWindowMask = COMPACT_WINDOW_SIZE - 1;
// A length past which the search stops: a lower one cuts long repeats into pieces that each cost a
// command.
constexpr uint32_t kLongEnough = 256;

uint32_t HashBitsFor(size_t size)
{
    uint32_t bits = 0;
    for (; size != 0; size >>= 1) ++bits;
    return std::clamp(bits, kMinHashBits, kMaxHashBits);
}

}  // namespace

RepeatFinder::RepeatFinder(const Bytes& data, int chainLimit)
    : data_(data),
      chainLimit_(chainLimit),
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

uint32_t RepeatFinder::LengthAt(size_t position, uint32_t distance, size_t end) const
{
    if (distance == 0 || distance > position) return 0;
    const uint8_t* here = &data_[position];
    const uint8_t* from = here - distance;
    size_t limit = end - position;
    size_t length = 0;
    while (length < limit && from[length] == here[length]) ++length;
    return uint32_t(length);
}

void RepeatFinder::Find(size_t position, size_t end, std::vector<RepeatCandidate>* found)
{
    found->clear();
    IndexUpTo(position);
    if (end - position < 4 || position + 4 > data_.size()) return;
    const uint8_t* here = &data_[position];
    uint32_t longest = 0;
    int32_t candidate = head_[HashAt(position)];
    for (int chain = 0; chain < chainLimit_ && candidate >= 0; ++chain) {
        size_t from = size_t(candidate);
        if (from >= position || position - from > COMPACT_WINDOW_SIZE) break;
        if (data_[from + longest] == here[longest]) {
            uint32_t length = LengthAt(position, uint32_t(position - from), end);
            if (length > longest) {
                longest = length;
                found->push_back({length, uint32_t(position - from)});
                if (longest >= kLongEnough || longest == end - position) break;
            }
        }
        int32_t next = older_[from & kWindowMask];
        if (next >= candidate) break;
        candidate = next;
    }
}

}  // namespace zev
