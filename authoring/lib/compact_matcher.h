// Finds how a new file is made of an old one: matches that copy a span of the old file with few
// bytes changed, and literal bytes between them.
#ifndef ZEV_AUTHORING_COMPACT_MATCHER_H
#define ZEV_AUTHORING_COMPACT_MATCHER_H

#include <cstdint>
#include <functional>
#include <vector>

#include "authoring/lib/memory_streams.h"

namespace zev {

// The new file goes on with `match` bytes of the old file from `oldPosition`, each plus a
// difference, then `literal` new bytes.
struct CompactCommand {
    uint32_t oldPosition;
    uint32_t match;
    uint32_t literal;
};

// New files are matched in pieces of this size, each on its own, so that the result is the same
// whatever the number of threads that share them.
constexpr uint32_t kCompactMatchPiece = 4u << 20;

// How the scan weighs alignments. A match of the old file is taken where it runs more than
// switchMargin bytes longer than what the current alignment gives there, and an alignment reaches
// over the bytes around it as long as its agreeing bytes, each worth agreeGain, outweigh its
// differing ones, each worth -1 (agreeGain 1: more than half of them agree).
struct CompactScanRule {
    uint32_t switchMargin;
    uint32_t agreeGain;
};

constexpr CompactScanRule kCompactScanRule = {8, 1};

// The old file, its suffixes sorted, searched by every scan of a new file against it.
struct CompactOldIndex {
    explicit CompactOldIndex(const Bytes& oldData);

    const uint8_t* data;
    int64_t size;
    std::vector<int32_t> sorted;
    // Where the suffixes that start with each pair of bytes lie in sorted: a search starts there
    // instead of at the whole array, which spares it its first, most scattered steps.
    std::vector<int32_t> pairFirst;
    std::vector<int32_t> pairEnd;
};

inline bool operator==(const CompactCommand& a, const CompactCommand& b)
{
    return a.oldPosition == b.oldPosition && a.match == b.match && a.literal == b.literal;
}

// The longest match of the old file found at a new position (length -1: not looked up yet), kept
// for every position of a new file so that scans with other rules look each up once.
struct CompactLongestMatch {
    int32_t length = -1;
    int32_t position = 0;
};

// Hands the commands that make newData to consume, piece by piece in order, from the calling
// thread while the next pieces are being found. threads 0 is the hardware's count. memo, when
// given, holds an entry for every byte of newData, shared by the scans of newData with any rule.
void FindCompactCommands(const CompactOldIndex& old, const Bytes& newData, unsigned threads, uint32_t pieceSize,
                         const CompactScanRule& rule,
                         const std::function<void(const std::vector<CompactCommand>&)>& consume,
                         std::vector<CompactLongestMatch>* memo = nullptr);

// Commands that make newData, in order, none of them empty. threads 0 is the hardware's count.
std::vector<CompactCommand> FindCompactCommands(const Bytes& oldData, const Bytes& newData, unsigned threads,
                                                uint32_t pieceSize = kCompactMatchPiece);

}  // namespace zev

#endif
