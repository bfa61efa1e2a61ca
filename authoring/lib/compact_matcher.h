// Finds how a new file is made of an old one: matches that copy a span of the old file with few
// bytes changed, and literal bytes between them.
#ifndef ZEV_AUTHORING_COMPACT_MATCHER_H
#define ZEV_AUTHORING_COMPACT_MATCHER_H

#include <cstdint>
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

inline bool operator==(const CompactCommand& a, const CompactCommand& b)
{
    return a.oldPosition == b.oldPosition && a.match == b.match && a.literal == b.literal;
}

// Commands that make newData, in order, none of them empty. threads 0 is the hardware's count.
std::vector<CompactCommand> FindCompactCommands(const Bytes& oldData, const Bytes& newData, unsigned threads,
                                                uint32_t pieceSize = kCompactMatchPiece);

}  // namespace zev

#endif
