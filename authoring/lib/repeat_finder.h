// Finds where a new file repeats its own earlier bytes, within the window the decoder keeps of what
// it has produced: the repeats a compact record may copy instead of coding literal bytes.
#ifndef ZEV_AUTHORING_REPEAT_FINDER_H
#define ZEV_AUTHORING_REPEAT_FINDER_H

#include <cstdint>
#include <vector>

#include "authoring/lib/memory_streams.h"

namespace zev {

// The new file at a position repeats `length` bytes from `distance` bytes before it (the two may
// overlap: a distance shorter than the length repeats a run).
struct RepeatCandidate {
    uint32_t length;
    uint32_t distance;
};

class RepeatFinder {
public:
    // Earlier places with the same four bytes looked at per position: more find little more on text
    // and code, and cost time at every position.
    static constexpr int kDeepChains = 192;

    explicit RepeatFinder(const Bytes& data, int chainLimit = kDeepChains);

    // The repeats at `position` that end by `end` which hash chains find, each longer than the one
    // before and the nearest of its length, up to the first long enough to stop the search.
    // Positions are asked for in order.
    void Find(size_t position, size_t end, std::vector<RepeatCandidate>* found);

    // How many bytes from `position`, up to `end`, repeat those `distance` before them.
    uint32_t LengthAt(size_t position, uint32_t distance, size_t end) const;

private:
    uint32_t HashAt(size_t position) const;
    void IndexUpTo(size_t position);

    const Bytes& data_;
    int chainLimit_;
    uint32_t hashBits_;
    std::vector<int32_t> head_;   // the latest position with each hash of four bytes, or -1
    std::vector<int32_t> older_;  // by position within the window: the one before with the same hash
    size_t indexed_ = 0;          // positions below this are in the chains
};

}  // namespace zev

#endif
