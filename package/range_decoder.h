// The decoding half of the adaptive binary range coder of compact records, over a bounded span
// of a byte source read through a caller's buffer. Portable.
#ifndef ZEV_RANGE_DECODER_H
#define ZEV_RANGE_DECODER_H

#include <stdint.h>

#include "package/compact_model.h"
#include "support/byte_stream.h"
#include "support/result_codes.h"

struct RangeDecoder {
    ByteSource* source;
    uint32_t position;  // next source byte to be buffered
    uint32_t end;       // first source byte that is not the coder's
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t filled;    // bytes in the buffer
    uint32_t next;      // next buffered byte
    uint32_t range;
    uint32_t code;
    // The first failure: ERR_BAD_DIFF when the coder wanted a byte at or past end, ERR_PACKAGE_READ
    // when the source could not give one. From then on the coder reads zero bytes, so callers check
    // it where they are about to act on what they decoded, not after every bit.
    ResultCode failure;
};

// Primes the coder with its first bytes from [start, end) of source.
void RangeDecoderInit(RangeDecoder* decoder, ByteSource* source, uint32_t start, uint32_t end, uint8_t* buffer,
                      uint32_t capacity);

uint8_t RangeDecoderRefill(RangeDecoder* decoder);

inline uint8_t RangeDecoderByte(RangeDecoder* decoder)
{
    if (decoder->next < decoder->filled) return decoder->buffer[decoder->next++];
    return RangeDecoderRefill(decoder);
}

inline void RangeDecoderNormalize(RangeDecoder* decoder)
{
    while (decoder->range < COMPACT_RANGE_TOP) {
        decoder->range <<= 8;
        decoder->code = decoder->code << 8 | RangeDecoderByte(decoder);
    }
}

// Below bound the code is a 0, above it a 1; the range narrows to the chosen side.
inline uint32_t DecodeBelowBound(RangeDecoder* decoder, uint32_t bound)
{
    uint32_t bit;
    if (decoder->code < bound) {
        decoder->range = bound;
        bit = 0;
    } else {
        decoder->range -= bound;
        decoder->code -= bound;
        bit = 1;
    }
    RangeDecoderNormalize(decoder);
    return bit;
}

inline uint32_t DecodeBit(RangeDecoder* decoder, uint16_t* probability)
{
    uint32_t bit = DecodeBelowBound(decoder, (decoder->range >> COMPACT_PROB_BITS) * *probability);
    UpdateProbability(probability, bit);
    return bit;
}

// One decision whose probability of a 1 (COMPACT_LIKELY_BITS, 1 to 4095) the caller gives.
inline uint32_t DecodeLikely(RangeDecoder* decoder, uint32_t probabilityOfOne)
{
    const uint32_t probabilityOfZero = (1u << COMPACT_LIKELY_BITS) - probabilityOfOne;
    return DecodeBelowBound(decoder, (decoder->range >> COMPACT_LIKELY_BITS) * probabilityOfZero);
}

// bits decisions, most significant first, over the tree of probabilities[1 .. 2^bits - 1].
inline uint32_t DecodeTree(RangeDecoder* decoder, uint16_t* probabilities, uint32_t bits)
{
    uint32_t node = 1;
    for (uint32_t i = 0; i < bits; ++i) node = node << 1 | DecodeBit(decoder, &probabilities[node]);
    return node - (1u << bits);
}

// A number as CompactNumberModel lays it out. A bit length above COMPACT_MAX_BIT_LENGTH is
// refused (ERR_BAD_DIFF in failure) and reads as 0.
uint32_t DecodeNumber(RangeDecoder* decoder, CompactNumberModel* model);

#endif
