#include "authoring/lib/range_encoder.h"

namespace zev {

// A byte is held back until it is known whether a carry from below still reaches it; runs of
// 0xFF wait with it.
void RangeEncoder::ShiftLow()
{
    if (low_ < 0xFF000000u || low_ > 0xFFFFFFFFu) {
        uint8_t carry = (uint8_t)(low_ >> 32);
        uint8_t held = cache_;
        do {
            out_->push_back((uint8_t)(held + carry));
            held = 0xFF;
        } while (--cacheSize_ != 0);
        cache_ = (uint8_t)(low_ >> 24);
    }
    ++cacheSize_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
}

void RangeEncoder::EncodeNumber(CompactNumberModel* model, uint32_t value)
{
    uint32_t length = BitLength(value);
    EncodeTree(model->bitLength, COMPACT_LENGTH_TREE_BITS, length);
    if (length <= 1) return;
    uint32_t below = length - 1;
    uint32_t high = below < COMPACT_HIGH_BITS ? below : COMPACT_HIGH_BITS;
    uint32_t low = below - high;
    EncodeTree(model->high[length], high, (value >> low) & ((1u << high) - 1));
    for (uint32_t bit = low; bit > 0; --bit) EncodeBit(&model->low[bit - 1], (value >> (bit - 1)) & 1);
}

void RangeEncoder::Finish()
{
    for (uint32_t i = 0; i < COMPACT_CODER_BYTES; ++i) ShiftLow();
}

}  // namespace zev
