#include "package/compact_model.h"

#include <string.h>

namespace {

const int32_t kWeightLimit = 1 << 24;

// The logistic function 4096 / (1 + e^-(d/256)) for d in [-2047, 2047], by interpolating 33 points.
uint32_t CompactSquash(int32_t d)
{
    static const uint16_t kPoints[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                         310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                         3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
    if (d > 2047) d = 2047;
    if (d < -2047) d = -2047;
    uint32_t shifted = (uint32_t)(d + 2048);
    uint32_t index = shifted >> 7;
    uint32_t weight = shifted & 127;
    return (kPoints[index] * (128 - weight) + kPoints[index + 1] * weight + 64) >> 7;
}

uint32_t Mix(CompactModel* model, int32_t* weights)
{
    CompactPending* pending = &model->pending;
    pending->weights = weights;
    int64_t dot = 0;
    for (uint32_t i = 0; i < COMPACT_INPUTS; ++i) {
        uint32_t probability = pending->counters[i]->probability >> (16 - COMPACT_LIKELY_BITS);
        pending->stretched[i] = model->stretch[probability];
        dot += (int64_t)pending->stretched[i] * weights[i];
    }
    uint32_t mixed = CompactSquash((int32_t)(dot / 65536));
    const uint32_t top = (1u << COMPACT_LIKELY_BITS) - 1;
    pending->probability = mixed < 1 ? 1 : mixed > top ? top : mixed;
    return pending->probability;
}

// Gives all count entries of a table the first one's value. Copying what is filled over what is not,
// doubling each time, lets memcpy move the megabytes a model starts with in large pieces, where
// a loop would store one entry at a time; the stub starts a model for every record.
void FillLikeFirst(void* table, uint32_t entrySize, uint32_t count)
{
    uint8_t* bytes = (uint8_t*)table;
    for (uint32_t filled = 1; filled < count;) {
        uint32_t copied = filled < count - filled ? filled : count - filled;
        memcpy(bytes + filled * entrySize, bytes, copied * entrySize);
        filled += copied;
    }
}

}  // namespace

void CompactModelInit(CompactModel* model, uint32_t newSize)
{
    uint32_t bits = BitLength(newSize);
    bits = bits < COMPACT_MIN_HASH_BITS ? COMPACT_MIN_HASH_BITS : bits > COMPACT_HASH_BITS ? COMPACT_HASH_BITS : bits;
    model->hashBits = bits;
    uint16_t* probability = &model->literal[0][0];
    probability[0] = COMPACT_PROB_ONE / 2;
    FillLikeFirst(probability, sizeof(uint16_t),
                  (uint32_t)(sizeof(model->literal) + sizeof(model->numbers)) / sizeof(uint16_t));
    CompactCounter half = {32768, 0};
    CompactCounter* tables[] = {model->zeroByHistory, model->zeroByPair, model->zeroByOld, model->zeroByRun,
                                model->byteByLast,    model->byteByOld,  model->byteByPair, model->byteByLastOld,
                                model->zeroGate};
    uint32_t sizes[] = {1u << 16, 1u << bits, 1u << bits, 1u << 14, 1u << 16, 1u << 16, 1u << bits, 1u << bits, 2u << bits};
    for (uint32_t t = 0; t < 9; ++t) {
        tables[t][0] = half;
        FillLikeFirst(tables[t], sizeof(CompactCounter), sizes[t]);
    }
    for (uint32_t set = 0; set < 16; ++set) {
        for (uint32_t i = 0; i < COMPACT_INPUTS; ++i) model->zeroWeights[set][i] = 65536 / COMPACT_INPUTS;
    }
    for (uint32_t set = 0; set < 8; ++set) {
        for (uint32_t i = 0; i < COMPACT_INPUTS; ++i) model->byteWeights[set][i] = 65536 / COMPACT_INPUTS;
    }
    // Each probability maps to the smallest d that squashes to it or above.
    uint32_t next = 0;
    for (int32_t d = -2047; d <= 2047; ++d) {
        uint32_t value = CompactSquash(d);
        for (; next <= value; ++next) model->stretch[next] = (int16_t)d;
    }
    for (; next < (1u << COMPACT_LIKELY_BITS); ++next) model->stretch[next] = 2047;
    for (uint32_t c = 0; c <= COMPACT_COUNT_LIMIT; ++c) model->countStep[c] = 65536 / (c + 2);
    model->oldBytes = 0;
    model->flags = 0;
    model->sinceLast = 0;
    model->lastDifference = 0;
}

uint32_t CompactMixNonZero(CompactModel* model, uint8_t oldByte)
{
    uint32_t flags = model->flags;
    const uint32_t bits = model->hashBits;
    CompactCounter** counters = model->pending.counters;
    counters[0] = &model->zeroByHistory[(flags & 0xFF) << 8 | oldByte];
    counters[1] = &model->zeroByPair[CompactHash((flags & 3) << 16 | (model->oldBytes & 0xFFFF), bits)];
    counters[2] = &model->zeroByOld[CompactHash(model->oldBytes, bits)];
    counters[3] = &model->zeroByRun[model->sinceLast << 8 | model->lastDifference];
    return Mix(model, model->zeroWeights[flags & 15]);
}

uint32_t CompactPredictDifferenceBit(CompactModel* model, uint32_t node, uint32_t depth)
{
    uint32_t old = model->oldBytes & 0xFF;
    const uint32_t bits = model->hashBits;
    model->pending.gate = 0;
    model->pending.gated = 0;
    CompactCounter** counters = model->pending.counters;
    counters[0] = &model->byteByLast[model->lastDifference << 8 | node];
    counters[1] = &model->byteByOld[old << 8 | node];
    counters[2] = &model->byteByPair[CompactHash((model->oldBytes & 0xFFFF) << 8 | node, bits)];
    counters[3] = &model->byteByLastOld[CompactHash((model->lastDifference << 16 | old << 8 | node) ^ 0x5A000000u, bits)];
    return Mix(model, model->byteWeights[depth]);
}

void CompactLearnMixed(CompactModel* model, uint32_t bit)
{
    CompactPending* pending = &model->pending;
    int32_t error = ((int32_t)(bit << COMPACT_LIKELY_BITS) - (int32_t)pending->probability) * 6;
    for (uint32_t i = 0; i < COMPACT_INPUTS; ++i) {
        // Bounded so that no record, however forged, can carry a weight out of range.
        int32_t weight = pending->weights[i] + pending->stretched[i] * error / 65536;
        pending->weights[i] = weight > kWeightLimit ? kWeightLimit : weight < -kWeightLimit ? -kWeightLimit : weight;
        CompactCounterLearn(model, pending->counters[i], bit);
    }
}

void CompactModelCopied(CompactModel* model, const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = count < 4 ? 0 : count - 4; i < count; ++i) model->oldBytes = model->oldBytes << 8 | bytes[i];
    model->flags = count >= 32 ? 0 : model->flags << count;
    model->sinceLast = count >= 63 - model->sinceLast ? 63 : model->sinceLast + count;
}
