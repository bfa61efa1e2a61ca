// The mixed decisions of literal bytes. Unlike the rest of the model this file is compiled for
// size in the stub, whose image has a fixed size: compiled for speed it took 516 bytes more, for
// literals decoded in about 0.7 of the time (measured in the native build).
#include "package/compact_model.h"

uint32_t CompactPredictLiteralBit(CompactModel* whole, CompactLiteralPending* pending)
{
    CompactLiteralModel* model = &whole->literal;
    uint32_t node = pending->node;
    uint32_t previous = pending->two & 0xFF;
    uint16_t** counters = pending->counters;
    counters[0] = &model->byNode[node];
    counters[1] = &model->byPrevious[previous][node];
    counters[2] = &model->byTwo[pending->twoSlot | pending->nibble];
    counters[3] = pending->agrees ? &model->byExpected[(pending->expected >> (7 - pending->depth)) & 1][node] : 0;
    counters[4] = &model->byPosition[pending->position & 3][node];
    pending->weights = model->weights[pending->depth * 2 + pending->agrees];
    int64_t dot = 0;
    for (uint32_t i = 0; i < COMPACT_LITERAL_INPUTS; ++i) {
        pending->stretched[i] = counters[i] != 0 ? whole->stretch[*counters[i] >> 4] : 0;
        dot += (int64_t)pending->stretched[i] * pending->weights[i];
    }
    int32_t d = (int32_t)(dot / 65536);
    d = d > 2047 ? 2047 : d < -2047 ? -2047 : d;
    return pending->probability = whole->squash[d + 2047];
}

void CompactLearnLiteralBit(const CompactModel* model, CompactLiteralPending* pending, uint32_t bit)
{
    int32_t error = ((int32_t)(bit << COMPACT_LIKELY_BITS) - (int32_t)pending->probability) * COMPACT_LITERAL_RATE;
    for (uint32_t i = 0; i < COMPACT_LITERAL_INPUTS; ++i) {
        pending->weights[i] = CompactWeightLearnt(pending->weights[i], pending->stretched[i], error);
        uint16_t* counter = pending->counters[i];
        if (counter == 0) continue;
        uint32_t probability = *counter >> 4, count = *counter & 15;
        uint32_t step = model->countStep[count];
        if (bit != 0)
            probability += ((4095 - probability) * step) >> 16;
        else
            probability -= (probability * step) >> 16;
        *counter = (uint16_t)(probability << 4 | (count < COMPACT_COUNT_LIMIT ? count + 1 : count));
    }
    CompactLiteralNext(pending, bit);
}
