#include "package/compact_model.h"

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
