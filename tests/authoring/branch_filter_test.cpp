// The branch filter: what the encoder converts, the decoder converts back, whether it sees the
// whole file at once or pieces of it that end anywhere (holding back no more than an instruction's
// bytes), and the conversion is the rule docs/COMPACT_RECORD.md gives, written here on its own, for
// calls and jumps, [rip + disp32] operands, and both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "authoring_test_support.h"
#include "branch_rule.h"
#include "tests/helpers/little_endian.h"
#include "package/branch_filter.h"

namespace zev {
namespace {

using zevtest::BranchesByTheRule;
using zevtest::RandomBytes;

const uint32_t kFilterSets[] = {COMPACT_FLAG_BRANCHES, COMPACT_FLAG_RIP, COMPACT_FLAG_FILTERS};

Bytes Whole(Bytes data, uint32_t flags, BranchDirection direction)
{
    EXPECT_EQ(ConvertBranches(data.data(), uint32_t(data.size()), 0, flags, direction, true), data.size());
    return data;
}

bool StartsAnInstruction(uint8_t byte)
{
    const uint8_t ripOpcodes[] = {0x8B, 0x89, 0x8D, 0x03, 0x2B, 0x33, 0x0B, 0x23, 0x3B, 0x39, 0x85, 0xFF};
    return byte == 0xE8 || byte == 0xE9 || std::find(std::begin(ripOpcodes), std::end(ripOpcodes), byte) != std::end(ripOpcodes);
}

// The stream converted back as the decoder does it: pieces of the given sizes are made one after
// another, each flush converts what is not written yet and writes what the scan has decided.
Bytes InPieces(const Bytes& stream, uint32_t flags, const std::vector<size_t>& pieces)
{
    Bytes written, unwritten;
    size_t made = 0;
    for (size_t i = 0; made < stream.size(); ++i) {
        const size_t piece = std::min(pieces[i % pieces.size()], stream.size() - made);
        unwritten.insert(unwritten.end(), stream.begin() + long(made), stream.begin() + long(made + piece));
        made += piece;
        const uint32_t decided = ConvertBranches(unwritten.data(), uint32_t(unwritten.size()), uint32_t(written.size()),
                                                 flags, BRANCHES_RELATIVE, made == stream.size());
        EXPECT_LE(decided, unwritten.size());
        written.insert(written.end(), unwritten.begin(), unwritten.begin() + decided);
        unwritten.erase(unwritten.begin(), unwritten.begin() + decided);
        // At most an instruction and the part of its operand made so far wait for the next piece.
        EXPECT_LE(unwritten.size(), BRANCH_HELD_MAX);
        if (!unwritten.empty()) EXPECT_TRUE(StartsAnInstruction(unwritten[0]));
    }
    EXPECT_TRUE(unwritten.empty());
    return written;
}

void ExpectRoundTrip(const Bytes& file, const std::string& label)
{
    for (uint32_t flags : kFilterSets) {
        SCOPED_TRACE(label + ", flags " + std::to_string(flags));
        const Bytes stream = Whole(file, flags, BRANCHES_ABSOLUTE);
        EXPECT_TRUE(stream == BranchesByTheRule(file, flags, true));
        EXPECT_TRUE(Whole(stream, flags, BRANCHES_RELATIVE) == file);
        EXPECT_TRUE(BranchesByTheRule(stream, flags, false) == file);
        for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1}, {2}, {3, 1}, {5}, {7, 4, 1}, {6}, {64}})
            EXPECT_TRUE(InPieces(stream, flags, pieces) == file) << "pieces of " << pieces[0];
    }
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
        PutU32(code, displacement);
    }
    const Bytes stream = Whole(code, COMPACT_FLAG_BRANCHES, BRANCHES_ABSOLUTE);
    for (size_t site : sites)
        EXPECT_EQ(LoadU32(&stream[site + 1]), target);
    ExpectRoundTrip(code, "calls");
}

TEST(BranchFilter, LoadsOfOneVariableBecomeOneValue)
{
    const uint32_t variable = 0x9000;
    const uint8_t instructions[][3] = {{0x48, 0x8B, 0x05}, {0x48, 0x8D, 0x0D}, {0x00, 0xFF, 0x15}, {0x48, 0x89, 0x3D}};
    Bytes code;
    std::vector<size_t> operands;
    for (int i = 0; i < 200; ++i) {
        const uint8_t* instruction = instructions[i % 4];
        code.insert(code.end(), instruction, instruction + 3);
        operands.push_back(code.size());
        const uint32_t displacement = variable - uint32_t(code.size() + 4);
        PutU32(code, displacement);
    }
    const Bytes stream = Whole(code, COMPACT_FLAG_RIP, BRANCHES_ABSOLUTE);
    for (size_t at : operands)
        EXPECT_EQ(LoadU32(&stream[at]), variable);
    // Without its flag the filter leaves them.
    EXPECT_TRUE(Whole(code, COMPACT_FLAG_BRANCHES, BRANCHES_ABSOLUTE) == code);
    ExpectRoundTrip(code, "loads");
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
        {"an opcode taking rip at the end", Concat({filler, {0x8B}})},
        {"its ModRM at the end", Concat({filler, {0x8B, 0x05}})},
        {"its operand cut", Concat({filler, {0x8B, 0x05, 0x00, 0x00, 0x00}})},
        {"a load ending the file", Concat({filler, {0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}})},
        {"ModRM bytes not rip", {0x8B, 0x45, 0x08, 0x8B, 0x04, 0x00, 0x00, 0x00, 0x00, 0x8B, 0xC5, 0xE8, 0, 0, 0, 0}},
        {"a load holding a call", {0xFF, 0x15, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90}},
        {"a call holding a load", {0xE8, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90}},
        {"loads and calls", {0xE8, 0x8B, 0x05, 0x00, 0x00, 0xFF, 0x15, 0x00, 0x00, 0x00, 0xFF, 0xE9, 0x01, 0x00, 0x00,
                             0x00, 0x3B, 0x05}},
    };
    for (const Case& c : cases) ExpectRoundTrip(c.file, c.name);

    // Far into a file the sum leaves 25 bits in both directions.
    Bytes far(0x1800000 + 64, 0x90);
    const uint32_t limits[] = {0x00FFFFFFu, 0xFF000000u, 0x00000000u, 0xFFFFFFFFu};
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = far.size() - 30 + 5 * i;
        far[at] = 0xE8;
        PutU32At(far, at + 1, limits[i]);
    }
    const Bytes stream = Whole(far, COMPACT_FLAG_BRANCHES, BRANCHES_ABSOLUTE);
    EXPECT_TRUE(stream == BranchesByTheRule(far, COMPACT_FLAG_BRANCHES, true));
    EXPECT_TRUE(Whole(stream, COMPACT_FLAG_BRANCHES, BRANCHES_RELATIVE) == far);
}

TEST(BranchFilter, RandomFilesComeBackInAnyPieces)
{
    std::mt19937 random(77);
    // Mostly the bytes that matter, so that calls, loads, cut operands and runs of E8 are common.
    const uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x12, 0xE8, 0x00, 0xFF, 0x8B, 0x05, 0x15, 0x0D};
    for (int round = 0; round < 2000; ++round) {
        Bytes file(random() % 200);
        for (uint8_t& b : file) b = random() % 4 == 0 ? uint8_t(random()) : alphabet[random() % sizeof alphabet];
        const uint32_t flags = kFilterSets[round % 3];
        const Bytes stream = Whole(file, flags, BRANCHES_ABSOLUTE);
        ASSERT_TRUE(stream == BranchesByTheRule(file, flags, true)) << round;
        ASSERT_TRUE(Whole(stream, flags, BRANCHES_RELATIVE) == file) << round;
        std::vector<size_t> pieces(1 + random() % 5);
        for (size_t& piece : pieces) piece = 1 + random() % 9;
        ASSERT_TRUE(InPieces(stream, flags, pieces) == file) << round;
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace zev
