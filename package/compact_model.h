// What the encoder and the decoder of a compact record must agree on besides the layout: the
// adaptive probabilities of every binary decision, how they learn, and which context picks one.
// Portable: the stub decodes with it, zevpack encodes with it.
#ifndef ZEV_COMPACT_MODEL_H
#define ZEV_COMPACT_MODEL_H

#include <stdint.h>

// A probability is the chance of a 0 bit in units of 1/COMPACT_PROB_ONE.
#define COMPACT_PROB_BITS 11
#define COMPACT_PROB_ONE (1u << COMPACT_PROB_BITS)
#define COMPACT_PROB_SHIFT 5
// The coder renormalises (moves one byte) whenever its range falls below this.
#define COMPACT_RANGE_TOP (1u << 24)
// Bytes the encoder flushes at the end and the decoder primes itself with at the start.
#define COMPACT_CODER_BYTES 5u

// The four numbers of a command, each with probabilities of its own. They are coded in the order
// delta, copy, match, literal.
#define COMPACT_FIELD_DELTA 0    // signed move of the old position before the copy
#define COMPACT_FIELD_MATCH 1    // bytes made from the old file plus a difference
#define COMPACT_FIELD_LITERAL 2  // bytes taken from the record
#define COMPACT_FIELD_COPY 3     // bytes of the old file taken unchanged: a match without differences
#define COMPACT_FIELD_COUNT 4
// A command reads the old file or the bytes it has produced itself, which the decoder keeps for
// as far back as this. Commands that read produced bytes have number sets of their own, in which
// the delta's place holds the distance back.
#define COMPACT_WINDOW_BITS 20
#define COMPACT_WINDOW_SIZE (1u << COMPACT_WINDOW_BITS)
#define COMPACT_SOURCE_OLD 0
#define COMPACT_SOURCE_PRODUCED 1
#define COMPACT_FIELD_DISTANCE COMPACT_FIELD_DELTA
// The distances of the last commands that read produced bytes, which a command names again by a
// small number.
#define COMPACT_RECENT_DISTANCES 3

// A number is its bit length (0 for zero) as a tree of COMPACT_LENGTH_TREE_BITS decisions, then
// the bits below its leading one: the first COMPACT_HIGH_BITS as a tree per bit length, the rest
// one probability per bit position.
#define COMPACT_LENGTH_TREE_BITS 6
#define COMPACT_MAX_BIT_LENGTH 32u
#define COMPACT_HIGH_BITS 3u

struct CompactNumberModel {
    uint16_t bitLength[1u << COMPACT_LENGTH_TREE_BITS];
    uint16_t high[COMPACT_MAX_BIT_LENGTH + 1][1u << COMPACT_HIGH_BITS];
    uint16_t low[COMPACT_MAX_BIT_LENGTH];
    uint16_t sign;
};

// Difference bytes are mostly zero, and where they are not depends on the code around them. A
// gate counter, picked by the last eight flags (1 where a difference was not zero) and the last two
// old bytes, sorts every matched byte: where it is sure of a zero (cold), no decision is coded and
// nothing learns; the few non-zero differences at cold bytes are found by counting cold bytes (a
// gap number). Elsewhere (hot) the flag is a decision. A non-zero difference is one of a few
// guessed values (a decision each) or else a tree of eight decisions. A flag and a guess mix three
// predictions and a tree decision two, each a counter picked by a context of its own, with weights
// that learn which context to trust.
#define COMPACT_INPUTS 3  // the most predictions one decision mixes (the fewest: 2)
// Hashed tables have 2^hashBits entries, hashBits the new size's bit length kept within these
// bounds: a small file's model starts, and stays, in a small part of its tables.
#define COMPACT_HASH_BITS 18
#define COMPACT_MIN_HASH_BITS 12
#define COMPACT_LIKELY_BITS 12  // mixed probabilities are of a 1, in units of 1/4096
#define COMPACT_COUNT_LIMIT 15u
#define COMPACT_COLD_LIMIT 256u  // a gate below this probability of a 1 (of 65536) makes a byte cold
#define COMPACT_GUESSES 3        // values a non-zero difference is guessed to be before its tree
#define COMPACT_WEIGHT_LIMIT (1 << 24)  // a mixing weight's bound either way

// A probability of a 1 in units of 1/65536 that moves by 1/(count + 2) towards each bit, so a
// counter learns fast at first and steadily later.
struct CompactCounter {
    uint16_t probability;
    uint16_t count;
};

// The decision being coded: what it was predicted from, so that all of it learns the bit. The
// caller holds it (a local, which the compiler keeps in registers) from the prediction to the
// learning.
struct CompactPending {
    CompactCounter* counters[COMPACT_INPUTS];
    int32_t* weights;
    uint32_t inputs;  // how many of counters
    int32_t stretched[COMPACT_INPUTS];
    uint32_t probability;
};

// A literal byte is eight mixed decisions, from its highest bit, each of four counters of two bytes
// (a probability of a 1 in the top 12 bits, a count in the low 4): with the byte before; with the
// two bytes before, hashed a nibble at a time; with the position's low two bits (fields of program
// images); by the bit of the byte the last repeat would have gone on with, while the bits so far
// agree with it. One context knows too little, or learns too slowly alone.
#define COMPACT_LITERAL_INPUTS 4
#define COMPACT_LITERAL_HASH_BITS 14  // entries of the table by the two bytes before
#define COMPACT_LITERAL_RATE 12       // how fast the literal weights learn (6 for the others)

struct CompactLiteralModel {
    uint16_t byPrevious[256][256];
    uint16_t byTwo[1u << COMPACT_LITERAL_HASH_BITS];
    uint16_t byPosition[4][256];
    uint16_t byExpected[2][256];
    int32_t weights[16][COMPACT_LITERAL_INPUTS];  // chosen by the depth and whether the expected byte agrees
};

// A literal byte being coded, from before its first bit to after its last.
struct CompactLiteralPending {
    uint16_t* counters[COMPACT_LITERAL_INPUTS];
    int32_t stretched[COMPACT_LITERAL_INPUTS];
    int32_t* weights;
    uint32_t inputs;    // how many of counters take part: all but the last unless the expected byte agrees
    uint32_t probability;
    uint32_t node;      // 1, then node * 2 + bit: the byte is node - 256 after eight bits
    uint32_t depth;     // bits coded so far
    uint32_t two;       // the two bytes before, the latest lowest
    uint32_t twoSlot;   // where the current nibble's entries by the two bytes before start
    uint32_t nibble;    // 1, then nibble * 2 + bit, within the current nibble
    uint32_t expected;  // the byte the last repeat would have gone on with
    uint32_t agrees;    // 1 while there is one and the bits so far are its bits
    uint32_t position;  // bytes produced before this one
};

struct CompactModel {
    CompactLiteralModel literal;
    CompactNumberModel numbers[COMPACT_FIELD_COUNT];
    CompactNumberModel gap;  // cold bytes up to the next non-zero difference on one
    CompactNumberModel produced[COMPACT_FIELD_COUNT];  // the numbers of commands reading produced bytes
    uint16_t source[2];  // whether a command reads produced bytes, by the source of the one before

    // The gate has twice the entries of the other hashed tables.
    CompactCounter zeroGate[2u << COMPACT_HASH_BITS];
    // A hot flag, by: the gate; the last eight flags and the old byte; the last four old bytes.
    CompactCounter zeroByHistory[1u << 16];
    CompactCounter zeroByOld[1u << COMPACT_HASH_BITS];
    int32_t zeroWeights[16][COMPACT_INPUTS];  // chosen by the last four flags
    // A non-zero difference is first guessed, as shifted addresses repeat a few values in turn: the
    // one that followed the last difference at the same old byte before, the last one unlike the
    // latest, the latest. Each guess mixes three counters: by the last difference with the old
    // byte; by the guessed value with the old byte before it; by the guessed value with the last
    // eight flags.
    CompactCounter guessByLast[COMPACT_GUESSES][1u << 16];
    CompactCounter guessByValue[COMPACT_GUESSES][1u << 16];
    CompactCounter guessByHistory[COMPACT_GUESSES][1u << 16];
    int32_t guessWeights[COMPACT_GUESSES][COMPACT_INPUTS];  // chosen by the guess's place
    uint8_t nextAfterLast[1u << 16];  // what followed each last difference at each old byte
    // A difference no guess named, each tree node by: the last non-zero difference; the old byte.
    CompactCounter byteByLast[1u << 16];
    CompactCounter byteByOld[1u << 16];
    int32_t byteWeights[8][COMPACT_INPUTS];  // chosen by the depth in the tree

    int16_t stretch[1u << COMPACT_LIKELY_BITS];  // the inverse of squash
    uint16_t squash[4095];                       // the logistic function of d in [-2047, 2047]
    uint32_t countStep[COMPACT_COUNT_LIMIT + 1];  // 65536 / (count + 2)
    uint32_t hashBits;

    // What the differences so far leave behind.
    uint32_t oldBytes;  // the last four old bytes under matches and copies, the latest lowest
    uint32_t flags;     // one bit per difference, 1 where it was not zero, the latest lowest
    uint32_t lastDifference;
    uint32_t earlierDifference;  // the last non-zero difference unlike lastDifference
    uint32_t coldLeft;  // cold bytes up to and with the next non-zero one; 0 until a gap is read
    uint32_t lastSource;    // the source of the last command
    uint32_t recentDistances[COMPACT_RECENT_DISTANCES];  // the latest first; 0 where none was named yet
};

// Readies a model for the first decision of a record that makes newSize bytes. Only the part of the
// hashed tables that newSize calls for is filled.
void CompactModelInit(CompactModel* model, uint32_t newSize);

// The values a non-zero difference is guessed to be, in the order they are tried: distinct and not
// zero. Returns how many.
uint32_t CompactGuesses(const CompactModel* model, uint32_t guesses[COMPACT_GUESSES]);
// The probability that the difference is guess number `which` (0 first), of value `guess`.
uint32_t CompactPredictGuess(CompactModel* model, uint32_t which, uint32_t guess, CompactPending* pending);
// The probability that bit `depth` (0 the highest) of a non-zero difference is 1, below tree node
// `node` (1 for the first bit, then node * 2 + bit).
uint32_t CompactPredictDifferenceBit(CompactModel* model, uint32_t node, uint32_t depth, CompactPending* pending);
// After count old bytes copied unchanged: the state a match of them with zero differences leaves.
void CompactModelCopied(CompactModel* model, const uint8_t* bytes, uint32_t count);

// The steps below run for every matched byte: inline, so that a cold byte costs no call.

// Asks for the cache line of a table entry that will be read soon.
inline void CompactPrefetch(const void* entry)
{
#if defined(__GNUC__)
    __builtin_prefetch(entry);
#else
    (void)entry;
#endif
}

inline uint32_t CompactHash(uint32_t value, uint32_t bits)
{
    return (value * 2654435761u) >> (32 - bits);
}

// Where a literal nibble's entries by the two bytes before start: the first nibble's by the two
// bytes, the second's by them and the first nibble (node 16 to 31 after four bits).
inline uint32_t CompactLiteralTwoSlot(uint32_t two, uint32_t node)
{
    return CompactHash(two << 5 | (node > 1 ? node : 0), COMPACT_LITERAL_HASH_BITS - 4) << 4;
}

inline void CompactCounterLearn(const CompactModel* model, CompactCounter* counter, uint32_t bit)
{
    uint32_t step = model->countStep[counter->count];
    if (bit != 0)
        counter->probability = (uint16_t)(counter->probability + (((65535u - counter->probability) * step) >> 16));
    else
        counter->probability = (uint16_t)(counter->probability - ((counter->probability * step) >> 16));
    if (counter->count < COMPACT_COUNT_LIMIT) ++counter->count;
}

// Input i of a mixed decision: its counter's probability stretched, and its part of the sum.
inline int64_t CompactMixInput(const CompactModel* model, CompactPending* pending, uint32_t i)
{
    pending->stretched[i] = model->stretch[pending->counters[i]->probability >> (16 - COMPACT_LIKELY_BITS)];
    return (int64_t)pending->stretched[i] * pending->weights[i];
}

// The mixed probability (of a 1, COMPACT_LIKELY_BITS) of pending's counters (2 or 3: written out,
// as the hot flag of every hot byte is one) under weights.
inline uint32_t CompactMix(const CompactModel* model, CompactPending* pending, int32_t* weights, uint32_t inputs)
{
    pending->weights = weights;
    pending->inputs = inputs;
    int64_t dot = CompactMixInput(model, pending, 0) + CompactMixInput(model, pending, 1);
    if (inputs > 2) dot += CompactMixInput(model, pending, 2);
    int32_t d = (int32_t)(dot / 65536);
    d = d > 2047 ? 2047 : d < -2047 ? -2047 : d;
    return pending->probability = model->squash[d + 2047];
}

// A mixing weight after a bit whose error was `error`, for an input stretched so.
inline int32_t CompactWeightLearnt(int32_t weight, int32_t stretched, int32_t error)
{
    // Bounded so that no record, however forged, can carry a weight out of range.
    weight += stretched * error / 65536;
    return weight > COMPACT_WEIGHT_LIMIT ? COMPACT_WEIGHT_LIMIT : weight < -COMPACT_WEIGHT_LIMIT ? -COMPACT_WEIGHT_LIMIT : weight;
}

inline void CompactLearnInput(const CompactModel* model, CompactPending* pending, uint32_t i, int32_t error, uint32_t bit)
{
    pending->weights[i] = CompactWeightLearnt(pending->weights[i], pending->stretched[i], error);
    CompactCounterLearn(model, pending->counters[i], bit);
}

// Teaches the prediction pending holds its bit.
inline void CompactLearn(const CompactModel* model, CompactPending* pending, uint32_t bit)
{
    int32_t error = ((int32_t)(bit << COMPACT_LIKELY_BITS) - (int32_t)pending->probability) * 6;
    CompactLearnInput(model, pending, 0, error, bit);
    CompactLearnInput(model, pending, 1, error, bit);
    if (pending->inputs > 2) CompactLearnInput(model, pending, 2, error, bit);
}

// The probability (of a 1, COMPACT_LIKELY_BITS) that a hot byte's difference is not zero.
inline uint32_t CompactPredictHotFlag(CompactModel* model, CompactCounter* gate, uint8_t oldByte,
                                      CompactPending* pending)
{
    uint32_t flags = model->flags;
    pending->counters[0] = gate;
    pending->counters[1] = &model->zeroByHistory[(flags & 0xFF) << 8 | oldByte];
    pending->counters[2] = &model->zeroByOld[CompactHash(model->oldBytes, model->hashBits)];
    return CompactMix(model, pending, model->zeroWeights[flags & 15], 3);
}

// The gate's entry: by the last eight flags and the last two old bytes, in 2^gateBits entries.
inline uint32_t CompactGateIndex(uint32_t flags, uint32_t oldBytes, uint32_t gateBits)
{
    return CompactHash((flags & 0xFF) << 16 | (oldBytes & 0xFFFF), gateBits);
}

// The gate of the matched byte whose old byte is oldByte; moves the old bytes on.
inline CompactCounter* CompactGate(CompactModel* model, uint8_t oldByte)
{
    model->oldBytes = model->oldBytes << 8 | oldByte;
    return &model->zeroGate[CompactGateIndex(model->flags, model->oldBytes, model->hashBits + 1)];
}

// Asks for the counters the first guess of a non-zero difference and the first bits of its tree
// read: called before a flag that may turn out to be 1 is decoded.
inline void CompactPrefetchDifference(const CompactModel* model, uint8_t oldByte)
{
    uint32_t last = model->lastDifference << 8;
    uint32_t guess = model->nextAfterLast[last | oldByte];
    CompactPrefetch(&model->guessByLast[0][last | oldByte]);
    CompactPrefetch(&model->guessByValue[0][guess << 8 | ((model->oldBytes >> 8) & 0xFF)]);
    CompactPrefetch(&model->guessByHistory[0][guess << 8 | (model->flags & 0xFF)]);
    CompactPrefetch(&model->byteByLast[last]);
    CompactPrefetch(&model->byteByOld[(uint32_t)oldByte << 8]);
}

inline bool CompactIsCold(const CompactCounter* gate)
{
    return gate->probability < COMPACT_COLD_LIMIT;
}

// After a difference byte, zero or not.
inline void CompactDifferenceDone(CompactModel* model, uint32_t difference)
{
    model->flags = model->flags << 1 | (difference != 0 ? 1u : 0u);
    if (difference == 0) return;
    model->nextAfterLast[model->lastDifference << 8 | (model->oldBytes & 0xFF)] = (uint8_t)difference;
    if (difference != model->lastDifference) model->earlierDifference = model->lastDifference;
    model->lastDifference = difference;
}

inline void UpdateProbability(uint16_t* probability, uint32_t bit)
{
    if (bit == 0)
        *probability = (uint16_t)(*probability + ((COMPACT_PROB_ONE - *probability) >> COMPACT_PROB_SHIFT));
    else
        *probability = (uint16_t)(*probability - (*probability >> COMPACT_PROB_SHIFT));
}

// The bit length of value: 0 for 0, else the position of its leading one plus 1.
inline uint32_t BitLength(uint32_t value)
{
    uint32_t length = 0;
    while (value != 0) {
        ++length;
        value >>= 1;
    }
    return length;
}

// Readies pending for a literal at position after the two bytes `two` (the latest lowest); expected
// is the byte the last repeat would go on with, or -1 when the literal follows no repeat.
inline void CompactLiteralBegin(CompactLiteralPending* pending, uint32_t two, uint32_t position, int32_t expected)
{
    pending->node = 1;
    pending->depth = 0;
    pending->two = two;
    pending->twoSlot = CompactLiteralTwoSlot(pending->two, 1);
    pending->nibble = 1;
    pending->expected = (uint32_t)expected;
    pending->agrees = expected >= 0 ? 1 : 0;
    pending->position = position;
}

// Moves on to the literal's next bit (without learning: for prices).
inline void CompactLiteralNext(CompactLiteralPending* pending, uint32_t bit)
{
    if (((pending->expected >> (7 - pending->depth)) & 1) != bit) pending->agrees = 0;
    pending->node = pending->node << 1 | bit;
    pending->nibble = pending->nibble << 1 | bit;
    if (++pending->depth == 4) {
        pending->twoSlot = CompactLiteralTwoSlot(pending->two, pending->node);
        pending->nibble = 1;
    }
}

#endif
