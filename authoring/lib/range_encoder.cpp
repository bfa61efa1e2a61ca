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

void RangeEncoder::Finish()
{
    for (uint32_t i = 0; i < COMPACT_CODER_BYTES; ++i) ShiftLow();
}

}  // namespace zev
