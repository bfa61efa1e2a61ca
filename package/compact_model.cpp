/*
 * Computes the out-of-line predictions for a non-zero difference byte (its guesses, then its tree
 * bits) and updates the shared difference state after an unchanged copy; each prediction fills the
 * caller's CompactPending, which the caller then passes to CompactLearn with the bit.
 */
#include "package/compact_model.h"

uint32_t CompactGuesses(const CompactModel* model, uint32_t guesses[COMPACT_GUESSES])
{
    uint32_t count = 0;
    // Keyed by the last difference and the latest old byte; zero there means nothing was recorded,
    // so no guess.
    uint32_t next = model->nextAfterLast[model->lastDifference << 8 | (model->oldBytes & 0xFF)];
    if (next != 0) guesses[count++] = next;
    uint32_t earlier = model->earlierDifference;
    // Duplicates and zeros are skipped, e.g. next 0, earlier 5, last 5 gives one guess, 5.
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
    // Only the last four bytes can survive in oldBytes, so a copy of 10 bytes shifts in bytes 6 to
    // 9.
    for (uint32_t i = count < 4 ? 0 : count - 4; i < count; ++i) model->oldBytes = model->oldBytes << 8 | bytes[i];
    // A shift by 32 or more is undefined for a 32-bit value, so long copies clear every flag
    // instead.
    model->flags = count >= 32 ? 0 : model->flags << count;
}
