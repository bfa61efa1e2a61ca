// The scan that finds a compact record's commands: each rule's commands whatever the memo of
// longest matches, how far a rule lets an alignment reach, and which of several equal old spans a
// match reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "authoring/lib/compact_matcher.h"
#include "authoring/lib/memory_streams.h"

namespace zev {
namespace {

const CompactScanRule kRules[] = {{8, 1}, {4, 2}, {8, 3}, {16, 1}, {2, 1}};

Bytes Random(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes out(size);
    for (uint8_t& byte : out) byte = uint8_t(random());
    return out;
}

std::vector<CompactCommand> Scan(const Bytes& oldData, const Bytes& newData, const CompactScanRule& rule,
                                 std::vector<CompactLongestMatch>* memo = nullptr, unsigned threads = 1,
                                 uint32_t piece = kCompactMatchPiece)
{
    std::vector<CompactCommand> all;
    FindCompactCommands(
        CompactOldIndex(oldData), newData, threads, piece, rule,
        [&](const std::vector<CompactCommand>& found) { all.insert(all.end(), found.begin(), found.end()); }, memo);
    return all;
}

uint64_t Literals(const std::vector<CompactCommand>& commands)
{
    uint64_t literals = 0;
    for (const CompactCommand& command : commands) literals += command.literal;
    return literals;
}

// An old file of repeated and random parts, and a new one with moves, inserts and changed bytes.
struct Pair {
    Bytes oldData;
    Bytes newData;
};

Pair Edited(uint32_t seed)
{
    std::mt19937 random(seed);
    Pair pair{Random(40000, seed), {}};
    for (size_t at = 0; at + 512 <= 20000; at += 4096) std::copy_n(&pair.oldData[at], 512, &pair.oldData[at + 20000]);
    size_t at = 0;
    while (at < pair.oldData.size()) {
        size_t run = 100 + random() % 3000;
        size_t from = random() % 4 == 0 ? random() % pair.oldData.size() : at;
        for (size_t i = 0; i < run && from + i < pair.oldData.size(); ++i) {
            uint8_t byte = pair.oldData[from + i];
            pair.newData.push_back(random() % 16 == 0 ? uint8_t(byte + 1 + random() % 255) : byte);
        }
        if (random() % 3 == 0) {
            Bytes inserted = Random(random() % 200, seed + uint32_t(at));
            pair.newData.insert(pair.newData.end(), inserted.begin(), inserted.end());
        }
        at += run;
    }
    return pair;
}

TEST(CompactMatcher, TheMemoOfLongestMatchesLeavesEveryRuleItsCommands)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Pair pair = Edited(seed);
        std::vector<CompactLongestMatch> shared(pair.newData.size());
        for (const CompactScanRule& rule : kRules) {
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << " rule " << rule.switchMargin << "," << rule.agreeGain);
            const std::vector<CompactCommand> alone = Scan(pair.oldData, pair.newData, rule);
            std::vector<CompactLongestMatch> fresh(pair.newData.size());
            EXPECT_TRUE(Scan(pair.oldData, pair.newData, rule, &fresh) == alone);
            // Filled by the scans with the rules before, and shared by threads over small pieces.
            EXPECT_TRUE(Scan(pair.oldData, pair.newData, rule, &shared, 4, 4096) ==
                        Scan(pair.oldData, pair.newData, rule, nullptr, 1, 4096));
            uint64_t covered = 0;
            for (const CompactCommand& command : alone) covered += uint64_t(command.match) + command.literal;
            EXPECT_EQ(covered, pair.newData.size());
        }
    }
}

TEST(CompactMatcher, AMemoOfAnotherSizeIsRefused)
{
    const Pair pair = Edited(4);
    std::vector<CompactLongestMatch> memo(pair.newData.size() - 1);
    EXPECT_THROW(Scan(pair.oldData, pair.newData, kRules[0], &memo), std::logic_error);
}

// Where two bytes of three changed, the first rule (more than half must agree) leaves literals and
// a rule that weighs an agreeing byte three times keeps one alignment.
TEST(CompactMatcher, ARuleThatWeighsAgreementMoreReachesOverChangedBytes)
{
    const Bytes oldData = Random(6000, 7);
    Bytes newData = oldData;
    for (size_t i = 1000; i < 5000; ++i)
        if (i % 3 != 0) newData[i] = uint8_t(newData[i] ^ 0x5A);
    const std::vector<CompactCommand> strict = Scan(oldData, newData, {8, 1});
    const std::vector<CompactCommand> lenient = Scan(oldData, newData, {8, 3});
    EXPECT_GT(Literals(strict), 3000u);
    EXPECT_EQ(Literals(lenient), 0u);
    ASSERT_EQ(lenient.size(), 1u);
    EXPECT_EQ(lenient[0].oldPosition, 0u);
    EXPECT_EQ(lenient[0].match, newData.size());
}

// An old file holds the same block twice; a new file leaves its alignment to read the block: the
// match reads the copy nearer to where the alignment was reading, whichever the sorted order puts
// first.
TEST(CompactMatcher, AMatchReadsTheNearestOfEqualOldSpans)
{
    for (uint32_t seed = 10; seed < 26; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes block = Random(64, seed);
        const Bytes a = Random(2000, seed + 100), b = Random(2000, seed + 200), c = Random(2000, seed + 300);
        Bytes oldData = a;
        for (const Bytes* part : {&block, &b, &block, &c}) oldData.insert(oldData.end(), part->begin(), part->end());
        const uint32_t nearCopy = 2000 + 64 + 2000;
        Bytes newData(b.begin(), b.begin() + 1900);
        newData.insert(newData.end(), block.begin(), block.end());
        const Bytes tail = Random(300, seed + 400);
        newData.insert(newData.end(), tail.begin(), tail.end());
        bool readsNear = false;
        for (const CompactCommand& command : Scan(oldData, newData, kRules[0])) {
            EXPECT_FALSE(command.match >= 64 && command.oldPosition <= 2000 && command.oldPosition + 64 > 2000);
            readsNear |= command.oldPosition <= nearCopy && command.oldPosition + command.match >= nearCopy + 64;
        }
        EXPECT_TRUE(readsNear);
    }
}

}  // namespace
}  // namespace zev
