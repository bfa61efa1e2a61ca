// Finds where a new file repeats its own earlier bytes, within the window the decoder keeps of what
// it has produced: the repeats a compact record copies instead of coding literal bytes.
#ifndef ZEV_AUTHORING_REPEAT_FINDER_H
#define ZEV_AUTHORING_REPEAT_FINDER_H

#include <cstdint>
#include <vector>

#include "authoring/lib/memory_streams.h"
#include "package/compact_model.h"

namespace zev {

// The new file at `position` repeats `length` bytes from `distance` bytes before it (the two may
// overlap: a distance shorter than the length repeats a run).
struct Repeat {
    size_t position;
    uint32_t length;
    uint32_t distance;
};

class RepeatFinder {
public:
    explicit RepeatFinder(const Bytes& data);

    // The repeats worth a command inside [begin, end), in order and apart, each within the span.
    // Spans are asked for in order; the repeats found count on the decoder taking them in turn, as
    // the last distance is cheaper to name again.
    std::vector<Repeat> Find(size_t begin, size_t end);

private:
    struct Candidate {
        uint32_t length = 0;
        uint32_t distance = 0;
    };

    uint32_t HashAt(size_t position) const;
    void IndexUpTo(size_t position);
    Candidate Best(size_t position, size_t end) const;
    int64_t Gain(const Candidate& candidate) const;

    const Bytes& data_;
    uint32_t hashBits_;
    std::vector<int32_t> head_;   // the latest position with each hash of four bytes, or -1
    std::vector<int32_t> older_;  // by position within the window: the one before with the same hash
    size_t indexed_ = 0;          // positions below this are in the chains
    uint32_t recent_[COMPACT_RECENT_DISTANCES] = {};  // as the decoder will hold them
};

}  // namespace zev

#endif
