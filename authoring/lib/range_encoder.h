// The encoding half of the adaptive binary range coder of compact records.
#ifndef ZEV_AUTHORING_RANGE_ENCODER_H
#define ZEV_AUTHORING_RANGE_ENCODER_H

#include <cmath>
#include <cstdint>

#include "authoring/lib/compact_prices.h"
#include "authoring/lib/memory_streams.h"
#include "package/compact_model.h"

namespace zev {

class RangeEncoder {
public:
    explicit RangeEncoder(Bytes* out) : out_(out) {}

    void EncodeBit(uint16_t* probability, uint32_t bit)
    {
        uint32_t bound = (range_ >> COMPACT_PROB_BITS) * *probability;
        if (bit == 0) {
            range_ = bound;
        } else {
            low_ += bound;
            range_ -= bound;
        }
        UpdateProbability(probability, bit);
        Normalize();
    }

    // One decision whose probability of a 1 (COMPACT_LIKELY_BITS, 1 to 4095) the caller gives.
    void EncodeLikely(uint32_t probabilityOfOne, uint32_t bit)
    {
        uint32_t bound = (range_ >> COMPACT_LIKELY_BITS) * ((1u << COMPACT_LIKELY_BITS) - probabilityOfOne);
        if (bit == 0) {
            range_ = bound;
        } else {
            low_ += bound;
            range_ -= bound;
        }
        Normalize();
    }

    // bits decisions of value, most significant first, over probabilities[1 .. 2^bits - 1].
    void EncodeTree(uint16_t* probabilities, uint32_t bits, uint32_t value)
    {
        ForEachTreeDecision(probabilities, bits, value,
                            [this](uint16_t& probability, uint32_t bit) { EncodeBit(&probability, bit); });
    }

    void EncodeNumber(CompactNumberModel* model, uint32_t value)
    {
        ForEachNumberDecision(model, value, [this](uint16_t& probability, uint32_t bit) { EncodeBit(&probability, bit); });
    }

    // The bits written so far, the part of a byte the range still leaves open counted too: the
    // difference between two calls is what the decisions between them cost.
    double BitsSoFar() const { return 8.0 * double(out_->size() + cacheSize_) - std::log2(double(range_)); }

    // Writes the bytes still held; the coder is done after it.
    void Finish();

private:
    void Normalize()
    {
        while (range_ < COMPACT_RANGE_TOP) {
            range_ <<= 8;
            ShiftLow();
        }
    }
    void ShiftLow();

    Bytes* out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cacheSize_ = 1;
};

}  // namespace zev

#endif
