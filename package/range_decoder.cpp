/*
 * Feeds the range coder bytes from a bounded span and decodes numbers with it. Init sets the full
 * range and primes code with COMPACT_CODER_BYTES bytes. RangeDecoderByte takes those bytes from
 * the buffer and calls Refill when the buffer is empty.
 */
#include "package/range_decoder.h"

void RangeDecoderInit(RangeDecoder* decoder, ByteSource* source, uint32_t start, uint32_t end, uint8_t* buffer,
                      uint32_t capacity)
{
    decoder->source = source;
    decoder->position = start;
    decoder->end = end;
    decoder->buffer = buffer;
    decoder->capacity = capacity;
    decoder->filled = 0;
    decoder->next = 0;
    decoder->range = 0xFFFFFFFFu;
    decoder->code = 0;
    decoder->failure = RESULT_OK;
    for (uint32_t i = 0; i < COMPACT_CODER_BYTES; ++i) decoder->code = decoder->code << 8 | RangeDecoderByte(decoder);
}

uint8_t RangeDecoderRefill(RangeDecoder* decoder)
{
    // After a failure nothing more is read; zero bytes let decoding run on until a caller checks
    // failure.
    if (decoder->failure != RESULT_OK) return 0;
    if (decoder->position >= decoder->end) {
        decoder->failure = ERR_BAD_DIFF;
        return 0;
    }
    // At most capacity bytes are read, and fewer at the end of the span.
    uint32_t size = decoder->end - decoder->position;
    if (size > decoder->capacity) size = decoder->capacity;
    if (!SourceRead(decoder->source, decoder->position, decoder->buffer, size)) {
        decoder->failure = ERR_PACKAGE_READ;
        return 0;
    }
    decoder->position += size;
    decoder->filled = size;
    // The first new byte is returned here, so next starts at 1.
    decoder->next = 1;
    return decoder->buffer[0];
}

uint32_t DecodeNumber(RangeDecoder* decoder, CompactNumberModel* model)
{
    uint32_t length = DecodeTree(decoder, model->bitLength, COMPACT_LENGTH_TREE_BITS);
    if (length > COMPACT_MAX_BIT_LENGTH) {
        // An earlier failure is kept rather than overwritten.
        if (decoder->failure == RESULT_OK) decoder->failure = ERR_BAD_DIFF;
        return 0;
    }
    // Bit lengths 0 and 1 are their own values, 0 and 1.
    if (length <= 1) return length;
    uint32_t below = length - 1;
    uint32_t high = below < COMPACT_HIGH_BITS ? below : COMPACT_HIGH_BITS;
    // The top bit is implied; up to COMPACT_HIGH_BITS bits below it come from this length's tree.
    uint32_t value = 1u << high | DecodeTree(decoder, model->high[length], high);
    // The remaining bits come one at a time, using probabilities chosen by bit position and shared
    // by all lengths, so the value lies in [2^(length-1), 2^length).
    for (uint32_t bit = below - high; bit > 0; --bit) value = value << 1 | DecodeBit(decoder, &model->low[bit - 1]);
    return value;
}
