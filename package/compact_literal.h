// The mixed decisions of literal bytes: inline, so that they are compiled with the decoder's loop,
// for speed, where the rest of the stub is compiled for size.
#ifndef ZEV_COMPACT_LITERAL_H
#define ZEV_COMPACT_LITERAL_H

#include "package/compact_model.h"

// The probability (of a 1, COMPACT_LIKELY_BITS) of a literal's next bit.
inline uint32_t CompactPredictLiteralBit(CompactModel* whole, CompactLiteralPending* pending)
{
    CompactLiteralModel* model = &whole->literal;
    uint32_t node = pending->node;
    uint16_t** counters = pending->counters;
    counters[0] = &model->byPrevious[pending->two & 0xFF][node];
    counters[1] = &model->byTwo[pending->twoSlot | pending->nibble];
    counters[2] = &model->byPosition[pending->position & 3][node];
    counters[3] = &model->byExpected[(pending->expected >> (7 - pending->depth)) & 1][node];
    // The expected byte's input, the last, is left out once its bits disagree.
    uint32_t inputs = pending->agrees ? COMPACT_LITERAL_INPUTS : COMPACT_LITERAL_INPUTS - 1;
    int32_t* weights = pending->weights = model->weights[pending->depth * 2 + pending->agrees];
    int64_t dot = 0;
    for (uint32_t i = 0; i < inputs; ++i) {
        int32_t stretched = whole->stretch[*counters[i] >> 4];
        pending->stretched[i] = stretched;
        dot += (int64_t)stretched * weights[i];
    }
    pending->inputs = inputs;
    int32_t d = (int32_t)(dot / 65536);
    d = d > 2047 ? 2047 : d < -2047 ? -2047 : d;
    return pending->probability = whole->squash[d + 2047];
}

// Teaches the prediction its bit and moves on to the next bit.
inline void CompactLearnLiteralBit(const CompactModel* model, CompactLiteralPending* pending, uint32_t bit)
{
    int32_t error = ((int32_t)(bit << COMPACT_LIKELY_BITS) - (int32_t)pending->probability) * COMPACT_LITERAL_RATE;
    for (uint32_t i = 0; i < pending->inputs; ++i) {
        pending->weights[i] = CompactWeightLearnt(pending->weights[i], pending->stretched[i], error);
        uint16_t* counter = pending->counters[i];
        uint32_t probability = *counter >> 4, count = *counter & 15;
        uint32_t toward = bit != 0 ? 4095 - probability : probability;
        uint32_t moved = (toward * model->countStep[count]) >> 16;
        probability = bit != 0 ? probability + moved : probability - moved;
        *counter = (uint16_t)(probability << 4 | (count + (count < COMPACT_COUNT_LIMIT)));
    }
    CompactLiteralNext(pending, bit);
}

#endif
