#include "package/compact_model.h"

#include <string.h>

namespace {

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
                  (uint32_t)(sizeof(model->literal) + sizeof(model->numbers) + sizeof(model->gap) +
                             sizeof(model->produced) + sizeof(model->source)) /
                      sizeof(uint16_t));
    CompactCounter half = {32768, 0};
    CompactCounter* tables[] = {model->zeroGate,          model->zeroByHistory,     model->zeroByOld,
                                model->guessByLast[0],    model->guessByLast[1],    model->guessByLast[2],
                                model->guessByValue[0],   model->guessByValue[1],   model->guessByValue[2],
                                model->guessByHistory[0], model->guessByHistory[1], model->guessByHistory[2],
                                model->byteByLast,        model->byteByOld};
    uint32_t sizes[] = {2u << bits, 1u << 16, 1u << bits, 1u << 16, 1u << 16, 1u << 16, 1u << 16,
                        1u << 16,   1u << 16, 1u << 16,   1u << 16, 1u << 16, 1u << 16, 1u << 16};
    for (uint32_t t = 0; t < sizeof(sizes) / sizeof(sizes[0]); ++t) {
        tables[t][0] = half;
        FillLikeFirst(tables[t], sizeof(CompactCounter), sizes[t]);
    }
    for (uint32_t set = 0; set < 16; ++set) {
        for (uint32_t i = 0; i < 3; ++i) model->zeroWeights[set][i] = 65536 / 3;
    }
    for (uint32_t set = 0; set < COMPACT_GUESSES; ++set) {
        for (uint32_t i = 0; i < 3; ++i) model->guessWeights[set][i] = 65536 / 3;
    }
    memset(model->nextAfterLast, 0, sizeof(model->nextAfterLast));
    for (uint32_t set = 0; set < 8; ++set) {
        for (uint32_t i = 0; i < 2; ++i) model->byteWeights[set][i] = 65536 / 2;
    }
    // Each probability maps to the smallest d that squashes to it or above.
    uint32_t next = 0;
    const uint32_t top = (1u << COMPACT_LIKELY_BITS) - 1;
    for (int32_t d = -2047; d <= 2047; ++d) {
        uint32_t value = CompactSquash(d);
        for (; next <= value; ++next) model->stretch[next] = (int16_t)d;
        // A mixed prediction is never sure: kept within [1, 4095].
        model->squash[d + 2047] = (uint16_t)(value < 1 ? 1 : value > top ? top : value);
    }
    for (; next < (1u << COMPACT_LIKELY_BITS); ++next) model->stretch[next] = 2047;
    for (uint32_t c = 0; c <= COMPACT_COUNT_LIMIT; ++c) model->countStep[c] = 65536 / (c + 2);
    model->oldBytes = 0;
    model->flags = 0;
    model->lastDifference = 0;
    model->earlierDifference = 0;
    model->coldLeft = 0;
    model->lastSource = COMPACT_SOURCE_OLD;
    memset(model->recentDistances, 0, sizeof(model->recentDistances));
}

uint32_t CompactGuesses(const CompactModel* model, uint32_t guesses[COMPACT_GUESSES])
{
    uint32_t count = 0;
    uint32_t next = model->nextAfterLast[model->lastDifference << 8 | (model->oldBytes & 0xFF)];
    if (next != 0) guesses[count++] = next;
    uint32_t earlier = model->earlierDifference;
    if (earlier != 0 && earlier != next) guesses[count++] = earlier;
    uint32_t last = model->lastDifference;
    if (last != 0 && last != next && last != earlier) guesses[count++] = last;
    return count;
}

uint32_t CompactPredictGuess(CompactModel* model, uint32_t which, uint32_t guess, CompactPending* pending)
{
    uint32_t old = model->oldBytes & 0xFF;
    CompactCounter** counters = pending->counters;
    counters[0] = &model->guessByLast[which][model->lastDifference << 8 | old];
    counters[1] = &model->guessByValue[which][guess << 8 | ((model->oldBytes >> 8) & 0xFF)];
    counters[2] = &model->guessByHistory[which][guess << 8 | (model->flags & 0xFF)];
    return CompactMix(model, pending, model->guessWeights[which], 3);
}

uint32_t CompactPredictDifferenceBit(CompactModel* model, uint32_t node, uint32_t depth, CompactPending* pending)
{
    uint32_t old = model->oldBytes & 0xFF;
    CompactCounter** counters = pending->counters;
    counters[0] = &model->byteByLast[model->lastDifference << 8 | node];
    counters[1] = &model->byteByOld[old << 8 | node];
    return CompactMix(model, pending, model->byteWeights[depth], 2);
}

void CompactModelCopied(CompactModel* model, const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = count < 4 ? 0 : count - 4; i < count; ++i) model->oldBytes = model->oldBytes << 8 | bytes[i];
    model->flags = count >= 32 ? 0 : model->flags << count;
}
