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

inline bool operator==(const CompactCommand& a, const CompactCommand& b)
{
    return a.oldPosition == b.oldPosition && a.match == b.match && a.literal == b.literal;
}

// Hands the commands that make newData to consume, piece by piece in order, from the calling
// thread while the next pieces are being found. threads 0 is the hardware's count.
void FindCompactCommands(const Bytes& oldData, const Bytes& newData, unsigned threads, uint32_t pieceSize,
                         const std::function<void(const std::vector<CompactCommand>&)>& consume);

// Commands that make newData, in order, none of them empty. threads 0 is the hardware's count.
std::vector<CompactCommand> FindCompactCommands(const Bytes& oldData, const Bytes& newData, unsigned threads,
                                                uint32_t pieceSize = kCompactMatchPiece);

}  // namespace zev

#endif
