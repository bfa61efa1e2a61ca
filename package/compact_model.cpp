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

void CompactMixTablesInit(CompactMixTables* mix)
{
    // Each probability maps to the smallest d that squashes to it or above.
    uint32_t next = 0;
    const uint32_t top = (1u << COMPACT_LIKELY_BITS) - 1;
    for (int32_t d = -2047; d <= 2047; ++d) {
        uint32_t value = CompactSquash(d);
        for (; next <= value; ++next) mix->stretch[next] = (int16_t)d;
        // A mixed prediction is never sure: kept within [1, 4095].
        mix->squash[d + 2047] = (uint16_t)(value < 1 ? 1 : value > top ? top : value);
    }
    for (; next < (1u << COMPACT_LIKELY_BITS); ++next) mix->stretch[next] = 2047;
    for (uint32_t c = 0; c <= COMPACT_COUNT_LIMIT; ++c) mix->countStep[c] = 65536 / (c + 2);
}

void CompactLiteralModelInit(CompactLiteralModel* model)
{
    // Even odds, no count: the counters lie one after another from byNode to byPosition.
    model->byNode[0] = 1u << 15;
    FillLikeFirst(model->byNode, sizeof(uint16_t),
                  (uint32_t)(sizeof(model->byNode) + sizeof(model->byPrevious) + sizeof(model->byTwo) +
                             sizeof(model->byExpected) + sizeof(model->byPosition)) /
                      sizeof(uint16_t));
    for (uint32_t set = 0; set < 16; ++set) {
        for (uint32_t i = 0; i < COMPACT_LITERAL_INPUTS; ++i) model->weights[set][i] = 65536 / COMPACT_LITERAL_INPUTS;
    }
}

void CompactModelInit(CompactModel* model, uint32_t newSize)
{
    uint32_t bits = BitLength(newSize);
    bits = bits < COMPACT_MIN_HASH_BITS ? COMPACT_MIN_HASH_BITS : bits > COMPACT_HASH_BITS ? COMPACT_HASH_BITS : bits;
    model->hashBits = bits;

    CompactLiteralModelInit(&model->literal);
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
    CompactMixTablesInit(&model->mix);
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

namespace {

// Where a nibble's entries by the two bytes before start: the first nibble's by the two bytes, the
// second's by them and the first nibble.
uint32_t LiteralTwoSlot(uint32_t two, uint32_t node)
{
    return CompactHash(two << 5 | (node > 1 ? node : 0), COMPACT_LITERAL_HASH_BITS - 4) << 4;
}

}  // namespace

void CompactLiteralBegin(CompactLiteralPending* pending, uint32_t two, uint32_t position, int32_t expected)
{
    pending->node = 1;
    pending->depth = 0;
    pending->two = two & 0xFFFF;
    pending->twoSlot = LiteralTwoSlot(pending->two, 1);
    pending->nibble = 1;
    pending->expected = expected < 0 ? 0 : (uint32_t)expected;
    pending->agrees = expected < 0 ? 0 : 1;
    pending->position = position;
}

uint32_t CompactPredictLiteralBit(const CompactMixTables* mix, CompactLiteralModel* model,
                                  CompactLiteralPending* pending)
{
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
        pending->stretched[i] = counters[i] != 0 ? mix->stretch[*counters[i] >> 4] : 0;
        dot += (int64_t)pending->stretched[i] * pending->weights[i];
    }
    int32_t d = (int32_t)(dot / 65536);
    d = d > 2047 ? 2047 : d < -2047 ? -2047 : d;
    return pending->probability = mix->squash[d + 2047];
}

void CompactLiteralNext(CompactLiteralPending* pending, uint32_t bit)
{
    if (pending->agrees && ((pending->expected >> (7 - pending->depth)) & 1) != bit) pending->agrees = 0;
    pending->node = pending->node << 1 | bit;
    pending->nibble = pending->nibble << 1 | bit;
    if (++pending->depth == 4) {
        pending->twoSlot = LiteralTwoSlot(pending->two, pending->node);
        pending->nibble = 1;
    }
}

void CompactLearnLiteralBit(const CompactMixTables* mix, CompactLiteralPending* pending, uint32_t bit)
{
    int32_t error = ((int32_t)(bit << COMPACT_LIKELY_BITS) - (int32_t)pending->probability) * COMPACT_LITERAL_RATE;
    for (uint32_t i = 0; i < COMPACT_LITERAL_INPUTS; ++i) {
        int32_t weight = pending->weights[i] + pending->stretched[i] * error / 65536;
        pending->weights[i] = weight > COMPACT_WEIGHT_LIMIT    ? COMPACT_WEIGHT_LIMIT
                              : weight < -COMPACT_WEIGHT_LIMIT ? -COMPACT_WEIGHT_LIMIT
                                                               : weight;
        uint16_t* counter = pending->counters[i];
        if (counter == 0) continue;
        uint32_t probability = *counter >> 4, count = *counter & 15;
        uint32_t step = mix->countStep[count];
        if (bit != 0)
            probability += ((4095 - probability) * step) >> 16;
        else
            probability -= (probability * step) >> 16;
        *counter = (uint16_t)(probability << 4 | (count < COMPACT_COUNT_LIMIT ? count + 1 : count));
    }
    CompactLiteralNext(pending, bit);
}
