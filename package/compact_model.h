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

// The three numbers of a command, each with probabilities of its own.
#define COMPACT_FIELD_DELTA 0    // signed move of the old position before the match
#define COMPACT_FIELD_MATCH 1    // bytes made from the old file plus a difference
#define COMPACT_FIELD_LITERAL 2  // bytes taken from the record
#define COMPACT_FIELD_COUNT 3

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

// Difference bytes are mostly zero: whether one is depends on the old byte under it and on the
// last COMPACT_ZERO_HISTORY_BITS difference bytes. A non-zero one is a byte tree whose context is
// the non-zero difference before it (shifted code repeats its differences). Literal bytes are a
// byte tree whose context is the byte before them in the new file.
#define COMPACT_ZERO_HISTORY_BITS 3u
#define COMPACT_ZERO_CONTEXTS ((1u << COMPACT_ZERO_HISTORY_BITS) * 256u)

struct CompactModel {
    uint16_t diffZero[COMPACT_ZERO_CONTEXTS];
    uint16_t diffByte[256][256];
    uint16_t literal[256][256];
    CompactNumberModel numbers[COMPACT_FIELD_COUNT];
};

// Every probability at one half.
inline void CompactModelInit(CompactModel* model)
{
    uint16_t* p = (uint16_t*)model;
    for (uint32_t i = 0; i < sizeof(CompactModel) / sizeof(uint16_t); ++i) p[i] = COMPACT_PROB_ONE / 2;
}

inline void UpdateProbability(uint16_t* probability, uint32_t bit)
{
    if (bit == 0)
        *probability = (uint16_t)(*probability + ((COMPACT_PROB_ONE - *probability) >> COMPACT_PROB_SHIFT));
    else
        *probability = (uint16_t)(*probability - (*probability >> COMPACT_PROB_SHIFT));
}

// The difference history after one more difference byte.
inline uint32_t NextZeroHistory(uint32_t history, uint32_t difference)
{
    return ((history << 1) | (difference != 0 ? 1u : 0u)) & ((1u << COMPACT_ZERO_HISTORY_BITS) - 1);
}

inline uint32_t DiffZeroContext(uint32_t history, uint8_t oldByte)
{
    return history << 8 | oldByte;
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

#endif
