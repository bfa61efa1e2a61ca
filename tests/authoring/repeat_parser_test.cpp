// Repeats chosen by price: what a decision is priced at must be what the coder then writes, and
// the repeats chosen must be ones the decoder can take (inside their span, in order, apart, within
// the window and the bytes produced, each equal to the bytes it copies).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "authoring/lib/compact_literal.h"
#include "authoring/lib/compact_prices.h"
#include "authoring/lib/lazy_repeat_parser.h"
#include "authoring/lib/range_encoder.h"
#include "authoring/lib/repeat_parser.h"
#include "authoring_test_support.h"

namespace zev {
namespace {

using zevtest::RandomBytes;

TEST(CompactPrices, BitPricesFollowTheProbability)
{
    EXPECT_EQ(BitPrice(COMPACT_PROB_ONE / 2, 0), kPriceScale);
    EXPECT_EQ(BitPrice(COMPACT_PROB_ONE / 2, 1), kPriceScale);
    EXPECT_EQ(BitPrice(COMPACT_PROB_ONE / 4, 0), 2 * kPriceScale);
    EXPECT_EQ(BitPrice(COMPACT_PROB_ONE / 4, 1), (kPriceScale * 415 + 500) / 1000);  // log2(4/3)
    EXPECT_LE(BitPrice(COMPACT_PROB_ONE - 1, 0), 1u);
    EXPECT_EQ(BitPrice(1, 0), COMPACT_PROB_BITS * kPriceScale);
    for (uint32_t p = 2; p < COMPACT_PROB_ONE; ++p) EXPECT_LE(BitPrice(uint16_t(p), 0), BitPrice(uint16_t(p - 1), 0));
}

// Numbers and trees of every size, priced before each is coded and learnt: the prices add up to
// the bytes the coder writes, within the coder's flush and the rounding of each decision's price
// to 1/kPriceScale of a bit (the most on small numbers: many decisions that are nearly sure).
TEST(CompactPrices, PricesAddUpToTheCodedBytes)
{
    struct Case {
        const char* name;
        uint32_t magnitudeBits;  // values below 2^magnitudeBits, small ones more often
    };
    const Case cases[] = {{"small numbers", 4}, {"lengths", 10}, {"distances", 20}, {"any number", 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(c.magnitudeBits);
        CompactNumberModel numbers;
        std::fill_n(reinterpret_cast<uint16_t*>(&numbers), sizeof(numbers) / sizeof(uint16_t), COMPACT_PROB_ONE / 2);
        std::vector<uint16_t> tree(256, COMPACT_PROB_ONE / 2);
        std::unique_ptr<CompactModel> model(new CompactModel);
        CompactModelInit(model.get(), 1u << 20);
        Bytes literals;
        Bytes out;
        RangeEncoder coder(&out);
        uint64_t price = 0;
        for (int i = 0; i < 20000; ++i) {
            uint32_t bits = random() % (c.magnitudeBits + 1);
            uint32_t value = bits == 0 ? 0 : uint32_t(random() >> (32 - bits));
            price += NumberPrice(numbers, value);
            coder.EncodeNumber(&numbers, value);
            uint32_t byte = uint32_t(random() % 7 == 0 ? random() : 'e' + random() % 3) & 0xFF;
            price += TreePrice(tree.data(), 8, byte);
            coder.EncodeTree(tree.data(), 8, byte);
            // A literal, every third one after a repeat of distance 4.
            literals.push_back(uint8_t(literals.size() % 5 == 0 ? byte : 'a' + random() % 4));
            const size_t at = literals.size() - 1;
            const uint32_t distance = at >= 4 && i % 3 == 0 ? 4 : 0;
            price += CompactLiteralPrice(model.get(), literals, at, distance);
            EncodeCompactLiteral(&coder, model.get(), literals, at, distance);
        }
        coder.Finish();
        double priced = double(price) / kPriceScale / 8, written = double(out.size()) - COMPACT_CODER_BYTES;
        EXPECT_NEAR(priced, written, written * 0.015 + 8) << "priced " << priced << " bytes, written " << written;
    }
}

// Checks every repeat the parser gives for spans of data, asked for in order.
template <class Parser>
void CheckRepeats(Parser* parser, const Bytes& data, const std::vector<std::pair<size_t, size_t>>& spans)
{
    for (const auto& span : spans) {
        size_t after = span.first;
        for (const Repeat& r : parser->Parse(span.first, span.second)) {
            ASSERT_GE(r.position, after) << "a repeat before the one before it ends, or before its span";
            ASSERT_GE(r.length, 1u);
            ASSERT_LE(r.position + r.length, span.second) << "a repeat past its span";
            ASSERT_GE(r.distance, 1u);
            ASSERT_LE(r.distance, r.position) << "a repeat from before the file";
            ASSERT_LE(r.distance, COMPACT_WINDOW_SIZE) << "a repeat from outside the window";
            for (uint32_t i = 0; i < r.length; ++i)
                ASSERT_EQ(data[r.position + i], data[r.position + i - r.distance]) << "at " << r.position + i;
            after = r.position + r.length;
        }
    }
}

// Both parses: by prices (added files) and the lazy one (changed files).
TEST(RepeatParser, RepeatsAreOnesTheDecoderCanTake)
{
    Bytes text;
    const std::string words[] = {"interface ", "readonly ", "Element", "(): void;\n", "    ", "string", "HTML"};
    std::mt19937 random(7);
    while (text.size() < 300000) {
        const std::string& w = words[random() % 7];
        text.insert(text.end(), w.begin(), w.end());
    }
    Bytes farRepeat = RandomBytes((3u << 20) + 5, 3);  // the second MiB again after a third one
    std::copy_n(farRepeat.begin() + (1u << 20), 1u << 20, farRepeat.begin() + (2u << 20) + 5);
    Bytes runs(70000, 'a');
    for (size_t i = 0; i < runs.size(); i += 997) runs[i] = uint8_t(i);
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::pair<size_t, size_t>> spans;
    };
    const Case cases[] = {
        {"text, one span", text, {{0, text.size()}}},
        {"text, spans with gaps and empty ones", text, {{0, 10}, {10, 10}, {500, 7000}, {7003, 7004}, {9000, text.size()}}},
        {"runs shorter and longer than a block", runs, {{0, runs.size()}}},
        {"random bytes repeated beyond the window", farRepeat, {{0, farRepeat.size()}}},
        {"a span ending a byte before the file", text, {{0, text.size() - 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepeatParser priced(c.data);
        CheckRepeats(&priced, c.data, c.spans);
        LazyRepeatParser lazy(c.data, 96);
        CheckRepeats(&lazy, c.data, c.spans);
    }
}

}  // namespace
}  // namespace zev
