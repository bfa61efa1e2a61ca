// A literal byte of a compact record as the encoder and its parsers see it: its context in the new
// file, and what coding it costs, teaches and writes.
#ifndef ZEV_AUTHORING_COMPACT_LITERAL_H
#define ZEV_AUTHORING_COMPACT_LITERAL_H

#include <cstddef>

#include "authoring/lib/compact_prices.h"
#include "authoring/lib/memory_streams.h"
#include "authoring/lib/range_encoder.h"
#include "package/compact_literal.h"

namespace zev {

// Readies pending for the literal at position of data, after a command that read produced bytes
// distance back (0: one that read the old file).
inline void BeginCompactLiteral(CompactLiteralPending* pending, const Bytes& data, size_t position, uint32_t distance)
{
    uint32_t two = (position >= 2 ? uint32_t(data[position - 2]) << 8 : 0) | (position >= 1 ? data[position - 1] : 0);
    CompactLiteralBegin(pending, two, uint32_t(position), distance != 0 ? data[position - distance] : -1);
}

// Calls visit(probability of a 1, bit) for each of the literal's decisions, then step(bit): the
// model learns, or only moves on.
template <typename Visit, typename Step>
void ForEachLiteralDecision(CompactModel* model, const Bytes& data, size_t position, uint32_t distance, Visit visit,
                            Step step)
{
    CompactLiteralPending pending;
    BeginCompactLiteral(&pending, data, position, distance);
    for (int i = 7; i >= 0; --i) {
        uint32_t bit = (data[position] >> i) & 1;
        visit(CompactPredictLiteralBit(model, &pending), bit);
        step(&pending, bit);
    }
}

inline void EncodeCompactLiteral(RangeEncoder* coder, CompactModel* model, const Bytes& data, size_t position,
                                 uint32_t distance)
{
    ForEachLiteralDecision(
        model, data, position, distance,
        [coder](uint32_t probability, uint32_t bit) { coder->EncodeLikely(probability, bit); },
        [model](CompactLiteralPending* pending, uint32_t bit) { CompactLearnLiteralBit(model, pending, bit); });
}

// What the literal would cost now; the model does not learn.
inline uint32_t CompactLiteralPrice(CompactModel* model, const Bytes& data, size_t position, uint32_t distance)
{
    uint32_t price = 0;
    ForEachLiteralDecision(
        model, data, position, distance,
        [&price](uint32_t probability, uint32_t bit) { price += LikelyPrice(probability, bit); },
        [](CompactLiteralPending* pending, uint32_t bit) { CompactLiteralNext(pending, bit); });
    return price;
}

// The model learning the literal as coding it would teach it.
inline void LearnCompactLiteral(CompactModel* model, const Bytes& data, size_t position, uint32_t distance)
{
    ForEachLiteralDecision(
        model, data, position, distance, [](uint32_t, uint32_t) {},
        [model](CompactLiteralPending* pending, uint32_t bit) { CompactLearnLiteralBit(model, pending, bit); });
}

}  // namespace zev

#endif
