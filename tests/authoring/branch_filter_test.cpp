// The branch filter: what the encoder converts, the decoder converts back, whether it sees the
// whole file at once or pieces of it that end anywhere (holding back no more than an operand's
// bytes), and the conversion is the rule docs/COMPACT_RECORD.md gives, written here on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "authoring_test_support.h"
#include "branch_rule.h"
#include "package/branch_filter.h"

namespace zev {
namespace {

using zevtest::BranchesByTheRule;
using zevtest::RandomBytes;

Bytes Whole(Bytes data, BranchDirection direction)
{
    EXPECT_EQ(ConvertBranches(data.data(), uint32_t(data.size()), 0, direction, true), data.size());
    return data;
}

// The stream converted back as the decoder does it: pieces of the given sizes are made one after
// another, each flush converts what is not written yet and writes what the scan has decided.
Bytes InPieces(const Bytes& stream, const std::vector<size_t>& pieces)
{
    Bytes written, unwritten;
    size_t made = 0;
    for (size_t i = 0; made < stream.size(); ++i) {
        const size_t piece = std::min(pieces[i % pieces.size()], stream.size() - made);
        unwritten.insert(unwritten.end(), stream.begin() + long(made), stream.begin() + long(made + piece));
        made += piece;
        const uint32_t decided = ConvertBranches(unwritten.data(), uint32_t(unwritten.size()), uint32_t(written.size()),
                                                 BRANCHES_RELATIVE, made == stream.size());
        EXPECT_LE(decided, unwritten.size());
        written.insert(written.end(), unwritten.begin(), unwritten.begin() + decided);
        unwritten.erase(unwritten.begin(), unwritten.begin() + decided);
        // At most an E8 and the part of its operand made so far wait for the next piece.
        EXPECT_LE(unwritten.size(), 4u);
        if (!unwritten.empty()) EXPECT_EQ(unwritten[0] & 0xFE, 0xE8);
    }
    EXPECT_TRUE(unwritten.empty());
    return written;
}

void ExpectRoundTrip(const Bytes& file, const std::string& label)
{
    SCOPED_TRACE(label);
    const Bytes stream = Whole(file, BRANCHES_ABSOLUTE);
    EXPECT_TRUE(stream == BranchesByTheRule(file, true));
    EXPECT_TRUE(Whole(stream, BRANCHES_RELATIVE) == file);
    EXPECT_TRUE(BranchesByTheRule(stream, false) == file);
    for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1}, {2}, {3, 1}, {5}, {7, 4, 1}, {64}})
        EXPECT_TRUE(InPieces(stream, pieces) == file) << "pieces of " << pieces[0];
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(BranchFilter, CallsToOneFunctionBecomeOneValue)
{
    const uint32_t target = 0x2345;
    Bytes code;
    std::vector<size_t> sites;
    for (int i = 0; i < 300; ++i) {
        code.push_back(uint8_t(0x90 + i % 7));  // something between the calls
        sites.push_back(code.size());
        code.push_back(i % 3 == 0 ? 0xE9 : 0xE8);
        const uint32_t displacement = target - uint32_t(code.size() + 4);
        for (int b = 0; b < 4; ++b) code.push_back(uint8_t(displacement >> (8 * b)));
    }
    const Bytes stream = Whole(code, BRANCHES_ABSOLUTE);
    for (size_t site : sites)
        EXPECT_EQ(stream[site + 1] | stream[site + 2] << 8 | stream[site + 3] << 16 | uint32_t(stream[site + 4]) << 24,
                  target);
    ExpectRoundTrip(code, "calls");
}

TEST(BranchFilter, CraftedFilesComeBackAsTheyWere)
{
    const Bytes filler = RandomBytes(40, 3);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"E8", {0xE8}},
        {"E8 and one operand byte", {0xE8, 0x00}},
        {"E8 and two", {0xE9, 0xFF, 0xFF}},
        {"E8 and three", {0xE8, 0x10, 0x00, 0x00}},
        {"a whole call, 5 bytes", {0xE8, 0x10, 0x00, 0x00, 0x00}},
        {"a whole jump back, 5 bytes", {0xE9, 0xF0, 0xFF, 0xFF, 0xFF}},
        {"E8 at the very end", Concat({filler, {0xE8}})},
        {"E8 in the last 2 bytes", Concat({filler, {0xE8, 0x00}})},
        {"E8 in the last 3 bytes", Concat({filler, {0xE8, 0x00, 0x00}})},
        {"E8 in the last 4 bytes", Concat({filler, {0xE8, 0xFF, 0xFF, 0xFF}})},
        {"a call ending the file", Concat({filler, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF}})},
        {"E8 E8 E8", Bytes(3, 0xE8)},
        {"E8 E9 runs", Concat({Bytes(17, 0xE8), Bytes(9, 0xE9), Bytes(6, 0x00), Bytes(11, 0xFF), Bytes(5, 0xE8)})},
        {"operand limits", Concat({{0xE8, 0xFF, 0xFF, 0xFF, 0x00}, {0xE8, 0x00, 0x00, 0x00, 0xFF},
                                   {0xE9, 0x00, 0x00, 0x00, 0x00}, {0xE9, 0xFF, 0xFF, 0xFF, 0xFF}, filler,
                                   {0xE8, 0xF0, 0xFF, 0xFF, 0x00}, {0xE8, 0x01, 0x00, 0x00, 0xFF}})},
        {"top bytes that are not converted", Concat({{0xE8, 1, 2, 3, 0x01}, {0xE8, 1, 2, 3, 0xFE}, {0xE9, 0, 0, 0, 0x80}})},
        // The next E8's conversion would turn this one's top byte (0xF9) into 0xFF: the scan must
        // have gone past the operand already.
        {"an operand holding an E8", {0xE8, 0xE8, 0x2F, 0x2A, 0xF9, 0xFF, 0x90}},
        {"an operand holding a call", Concat({{0xE8, 0x12, 0xE8, 0x00, 0x00, 0x00, 0x00}, filler})},
    };
    for (const Case& c : cases) ExpectRoundTrip(c.file, c.name);

    // Far into a file the sum leaves 25 bits in both directions.
    Bytes far(0x1800000 + 64, 0x90);
    const uint32_t limits[] = {0x00FFFFFFu, 0xFF000000u, 0x00000000u, 0xFFFFFFFFu};
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = far.size() - 30 + 5 * i;
        far[at] = 0xE8;
        for (int b = 0; b < 4; ++b) far[at + 1 + b] = uint8_t(limits[i] >> (8 * b));
    }
    const Bytes stream = Whole(far, BRANCHES_ABSOLUTE);
    EXPECT_TRUE(stream == BranchesByTheRule(far, true));
    EXPECT_TRUE(Whole(stream, BRANCHES_RELATIVE) == far);
}

TEST(BranchFilter, RandomFilesComeBackInAnyPieces)
{
    std::mt19937 random(77);
    // Mostly the bytes that matter, so that calls, cut operands and runs of E8 are common.
    const uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x12, 0xE8, 0x00, 0xFF};
    for (int round = 0; round < 2000; ++round) {
        Bytes file(random() % 200);
        for (uint8_t& b : file) b = random() % 4 == 0 ? uint8_t(random()) : alphabet[random() % sizeof alphabet];
        const Bytes stream = Whole(file, BRANCHES_ABSOLUTE);
        ASSERT_TRUE(stream == BranchesByTheRule(file, true)) << round;
        ASSERT_TRUE(Whole(stream, BRANCHES_RELATIVE) == file) << round;
        std::vector<size_t> pieces(1 + random() % 5);
        for (size_t& piece : pieces) piece = 1 + random() % 9;
        ASSERT_TRUE(InPieces(stream, pieces) == file) << round;
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace zev
