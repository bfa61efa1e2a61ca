// Readying a compact model: run once a record, so kept small rather than fast (the stub's image is
// of a fixed size).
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

// Every weight of count starts as an equal share of the inputs.
void StartWeights(int32_t* weights, uint32_t inputs, uint32_t count)
{
    weights[0] = (int32_t)(65536 / inputs);
    FillLikeFirst(weights, sizeof(int32_t), count);
}

// Even odds, no count.
void LiteralModelInit(CompactLiteralModel* model)
{
    // The counters lie one after another from byPrevious to byExpected.
    model->byPrevious[0][0] = 1u << 15;
    FillLikeFirst(&model->byPrevious[0][0], sizeof(uint16_t),
                  (uint32_t)(sizeof(model->byPrevious) + sizeof(model->byTwo) + sizeof(model->byPosition) +
                             sizeof(model->byExpected)) /
                      sizeof(uint16_t));
    StartWeights(&model->weights[0][0], COMPACT_LITERAL_INPUTS, 16 * COMPACT_LITERAL_INPUTS);
}

}  // namespace

void CompactModelInit(CompactModel* model, uint32_t newSize)
{
    uint32_t bits = BitLength(newSize);
    bits = bits < COMPACT_MIN_HASH_BITS ? COMPACT_MIN_HASH_BITS : bits > COMPACT_HASH_BITS ? COMPACT_HASH_BITS : bits;
    model->hashBits = bits;

    LiteralModelInit(&model->literal);
    uint16_t* probability = &model->numbers[0].bitLength[0];
    probability[0] = COMPACT_PROB_ONE / 2;
    FillLikeFirst(probability, sizeof(uint16_t),
                  (uint32_t)(sizeof(model->numbers) + sizeof(model->gap) + sizeof(model->produced) +
                             sizeof(model->source)) /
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
    StartWeights(&model->zeroWeights[0][0], 3, 16 * COMPACT_INPUTS);
    StartWeights(&model->guessWeights[0][0], 3, COMPACT_GUESSES * COMPACT_INPUTS);
    memset(model->nextAfterLast, 0, sizeof(model->nextAfterLast));
    StartWeights(&model->byteWeights[0][0], 2, 8 * COMPACT_INPUTS);  // the third of each set unused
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

