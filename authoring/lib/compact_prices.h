// What the decisions of a compact record cost under the model's adaptive probabilities, so that
// the encoder can weigh one way of coding bytes against another before it codes either.
#ifndef ZEV_AUTHORING_COMPACT_PRICES_H
#define ZEV_AUTHORING_COMPACT_PRICES_H

#include <array>
#include <cstdint>

#include "package/compact_model.h"

namespace zev {

// Prices are in 1/kPriceScale of a bit.
constexpr uint32_t kPriceScaleBits = 5;
constexpr uint32_t kPriceScale = 1u << kPriceScaleBits;
// Fraction bits of the logarithms the prices come from, before they are rounded to kPriceScale.
constexpr uint32_t kLogFractionBits = 10;

// log2(value) in 1/2^kLogFractionBits, by squaring the mantissa once per fraction bit: integers
// only, so every platform prices alike and the records come out the same.
constexpr uint32_t FixedLog2(uint32_t value)
{
    uint32_t whole = 0;
    while ((value >> whole) > 1) ++whole;
    uint64_t mantissa = uint64_t(value) << (16 - whole);  // in [1, 2) with 16 fraction bits
    uint32_t fraction = 0;
    for (uint32_t i = 0; i < kLogFractionBits; ++i) {
        mantissa = (mantissa * mantissa) >> 16;
        fraction <<= 1;
        if (mantissa >= (2u << 16)) {
            mantissa >>= 1;
            fraction |= 1;
        }
    }
    return whole << kLogFractionBits | fraction;
}

// The price of a decision whose outcome had probability p / 2^bits, for every p.
template <uint32_t bits>
constexpr std::array<uint16_t, (1u << bits)> MakeBitPrices()
{
    std::array<uint16_t, (1u << bits)> prices{};
    const uint32_t one = bits << kLogFractionBits;
    const uint32_t shift = kLogFractionBits - kPriceScaleBits;
    for (uint32_t p = 1; p < (1u << bits); ++p)
        prices[p] = uint16_t((one - FixedLog2(p) + (1u << (shift - 1))) >> shift);
    prices[0] = prices[1];
    return prices;
}

inline constexpr std::array<uint16_t, COMPACT_PROB_ONE> kBitPrices = MakeBitPrices<COMPACT_PROB_BITS>();
inline constexpr std::array<uint16_t, (1u << COMPACT_LIKELY_BITS)> kLikelyPrices =
    MakeBitPrices<COMPACT_LIKELY_BITS>();

// The plain decisions a tree of `bits` codes for value, most significant first: visit(probability,
// bit) for each. Probability is uint16_t or const uint16_t.
template <typename Probability, typename Visit>
void ForEachTreeDecision(Probability* probabilities, uint32_t bits, uint32_t value, Visit visit)
{
    uint32_t node = 1;
    for (uint32_t i = bits; i > 0; --i) {
        uint32_t bit = (value >> (i - 1)) & 1;
        visit(probabilities[node], bit);
        node = node << 1 | bit;
    }
}

// The plain decisions of a number ("Numbers" in docs/COMPACT_RECORD.md), in coding order.
template <typename NumberModel, typename Visit>
void ForEachNumberDecision(NumberModel* model, uint32_t value, Visit visit)
{
    uint32_t length = BitLength(value);
    ForEachTreeDecision(model->bitLength, COMPACT_LENGTH_TREE_BITS, length, visit);
    if (length <= 1) return;
    uint32_t below = length - 1;
    uint32_t high = below < COMPACT_HIGH_BITS ? below : COMPACT_HIGH_BITS;
    uint32_t low = below - high;
    ForEachTreeDecision(model->high[length], high, (value >> low) & ((1u << high) - 1), visit);
    for (uint32_t bit = low; bit > 0; --bit) visit(model->low[bit - 1], (value >> (bit - 1)) & 1);
}

// The price of a plain decision coding bit under a probability of a 0.
inline uint32_t BitPrice(uint16_t probabilityOfZero, uint32_t bit)
{
    return kBitPrices[bit == 0 ? probabilityOfZero : COMPACT_PROB_ONE - probabilityOfZero];
}

// The price of a mixed decision coding bit under a probability of a 1.
inline uint32_t LikelyPrice(uint32_t probabilityOfOne, uint32_t bit)
{
    return kLikelyPrices[bit != 0 ? probabilityOfOne : (1u << COMPACT_LIKELY_BITS) - probabilityOfOne];
}

inline uint32_t TreePrice(const uint16_t* probabilities, uint32_t bits, uint32_t value)
{
    uint32_t price = 0;
    ForEachTreeDecision(probabilities, bits, value,
                        [&](const uint16_t& probability, uint32_t bit) { price += BitPrice(probability, bit); });
    return price;
}

inline uint32_t NumberPrice(const CompactNumberModel& model, uint32_t value)
{
    uint32_t price = 0;
    ForEachNumberDecision(&model, value,
                          [&](const uint16_t& probability, uint32_t bit) { price += BitPrice(probability, bit); });
    return price;
}

// The model learning a tree's or a number's decisions as coding them would teach it.
inline void LearnTree(uint16_t* probabilities, uint32_t bits, uint32_t value)
{
    ForEachTreeDecision(probabilities, bits, value,
                        [](uint16_t& probability, uint32_t bit) { UpdateProbability(&probability, bit); });
}

inline void LearnNumber(CompactNumberModel* model, uint32_t value)
{
    ForEachNumberDecision(model, value, [](uint16_t& probability, uint32_t bit) { UpdateProbability(&probability, bit); });
}

}  // namespace zev

#endif
