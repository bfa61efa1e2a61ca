// The difference encoder: every record must rebuild the new file exactly, stay inside the format
// (no explicit length above the block size) and spend a copy only where it is cheaper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "authoring/lib/diff_encoder.h"
#include "authoring/lib/package_load.h"
#include "authoring_test_support.h"

namespace zev {
namespace {

using zevtest::RandomBytes;

// Encodes with the given block size, where 0 lets the encoder choose, then decodes against the old
// bytes. It returns the decoded record so that callers can also check its operation counts and
// block size.
DecodedRecord RoundTrip(const Bytes& oldData, const Bytes& newData, uint32_t blockSize = 0)
{
    EncodeOptions options;
    options.blockSize = blockSize;
    Bytes record = EncodeDiff(oldData, newData, options);
    DecodedRecord result = DecodeRecord(record.data(), record.size(), &oldData);
    // The updater's decoder refuses an explicit length above the block size, so ok says there is none.
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.output == newData) << "record does not rebuild the new file";
    // Only a fixed size can be checked here; with 0 the chosen size is tested by the automatic
    // block size cases below.
    if (blockSize) EXPECT_EQ(result.blockSize, blockSize);
    // Consumed equal to the record size means the decoder stopped at the end operation with no
    // bytes left over.
    EXPECT_EQ(result.consumed, record.size());
    return result;
}

// A text-like file: lines drawn from a small vocabulary, so that it repeats itself a lot.
Bytes Structured(size_t lines, uint32_t seed)
{
    // There are sixteen entries, and the `% 16` below depends on that count.
    static const char* const kWords[] = {"function", "return", "const", "value", "    ", "if (", ") {", "}\n", "x", "=",
                                         "map", "filter", "// note", "export", "default", ";\n"};
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        // Each line has 3 to 10 words followed by a number from 0 to 99, so the same short pieces
        // recur across many lines.
        int words = 3 + int(random() % 8);
        for (int w = 0; w < words; ++w) text += kWords[random() % 16];
        text += std::to_string(random() % 100) + "\n";
    }
    return Bytes(text.begin(), text.end());
}

// Edits at random places: replacements, insertions, deletions and moved pieces.
Bytes Edit(const Bytes& source, uint32_t seed, int edits)
{
    std::mt19937 random(seed);
    Bytes data = source;
    // Stops once everything has been deleted, because `% data.size()` would divide by zero.
    for (int e = 0; e < edits && !data.empty(); ++e) {
        size_t at = random() % data.size();
        // Lengths run from 1 to 64 and are clamped so that at + length never passes the end; for
        // example, at = size - 3 gives at most 3.
        size_t length = std::min<size_t>(1 + random() % 64, data.size() - at);
        switch (random() % 4) {
        case 0:
            for (size_t k = 0; k < length; ++k) data[at + k] = uint8_t(random());
            break;
        case 1: {
            // The insertion's seed comes from the same generator, so each seed gives the same
            // edits on every run.
            Bytes insert = RandomBytes(1 + random() % 40, random());
            data.insert(data.begin() + long(at), insert.begin(), insert.end());
            break;
        }
        case 2:
            data.erase(data.begin() + long(at), data.begin() + long(at + length));
            break;
        // A move cuts the piece out and puts it back at a random place in what remains, or at 0 if
        // nothing remains.
        default: {
            Bytes piece(data.begin() + long(at), data.begin() + long(at + length));
            data.erase(data.begin() + long(at), data.begin() + long(at + length));
            size_t to = data.empty() ? 0 : random() % data.size();
            data.insert(data.begin() + long(to), piece.begin(), piece.end());
        }
        }
    }
    return data;
}

TEST(DiffEncoder, RoundTripsRandomAndStructuredData)
{
    // Sizes grow with the seed: the random file runs from 998 bytes at seed 1 to 11965 at seed 12,
    // with as many edits as the seed.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        Bytes random = RandomBytes(1 + seed * 997, seed);
        RoundTrip(random, Edit(random, seed, int(seed)));
        Bytes text = Structured(50 * seed, seed);
        RoundTrip(text, Edit(text, seed + 100, int(3 * seed)));
        RoundTrip(text, RandomBytes(seed * 31, seed));  // nothing in common
    }
}

TEST(DiffEncoder, RoundTripsEdgeShapes)
{
    const Bytes data = Structured(200, 7);
    const Bytes empty;
    RoundTrip(empty, empty);
    RoundTrip(data, empty);
    RoundTrip(empty, data);
    RoundTrip(data, data);
    RoundTrip(Bytes(1, 'a'), Bytes(1, 'b'));
    RoundTrip(Bytes(100000, 0), Bytes(100001, 0));  // long runs of one byte
    Bytes doubled = data;
    doubled.insert(doubled.end(), data.begin(), data.end());
    RoundTrip(data, doubled);  // the same old bytes copied twice
    Bytes reversed(data.rbegin(), data.rend());
    RoundTrip(data, reversed);
}

TEST(DiffEncoder, FixedBlockSizesKeepEveryRangeWithinTheBlock)
{
    const Bytes oldData = Structured(400, 3);
    const Bytes newData = Edit(oldData, 9, 30);
    // The sizes run from one byte up to the whole new file and one byte past it, so both the
    // smallest block and a block larger than anything to copy must decode.
    for (uint32_t blockSize : {1u, 2u, 7u, 16u, 64u, 100u, 4096u, uint32_t(newData.size()), uint32_t(newData.size() + 1)}) {
        SCOPED_TRACE(blockSize);
        RoundTrip(oldData, newData, blockSize);
    }
}

TEST(DiffEncoder, RunsOfExactlyOneBlockUseTheBlockOperations)
{
    const Bytes oldData = RandomBytes(4096, 5);
    // The new file: old blocks 2 and 0, then two blocks of new bytes and a short tail of them.
    const Bytes fresh = RandomBytes(2048 + 10, 6);
    Bytes newData(1024 + 1024 + fresh.size());
    std::copy(oldData.begin() + 2048, oldData.begin() + 3072, newData.begin());
    std::copy(oldData.begin(), oldData.begin() + 1024, newData.begin() + 1024);
    std::copy(fresh.begin(), fresh.end(), newData.begin() + 2048);
    // With 1024-byte blocks, blocks 0 and 1 of the new file are whole old blocks (two copies),
    // blocks 2 and 3 are one run of fresh bytes, and the last 10 bytes are a literal range.
    DecodedRecord result = RoundTrip(oldData, newData, 1024);
    EXPECT_EQ(result.opCounts[OP_COPY_BLOCK], 2u);
    EXPECT_EQ(result.opCounts[OP_LITERAL_BLOCKS], 1u);
    EXPECT_EQ(result.opCounts[OP_LITERAL_RANGE], 1u);
    EXPECT_EQ(result.opCounts[OP_COPY_RANGE], 0u);
}

TEST(DiffEncoder, CopiesOnlyWhereCheaperThanTheLiteral)
{
    // A copy costs 9 record bytes: a common run of 8 bytes inside new bytes stays literal,
    // one of 40 bytes is copied.
    const Bytes oldData = RandomBytes(1000, 11);
    Bytes shortMatch = RandomBytes(50, 12);
    // The 8 old bytes go at offset 20, giving a 58-byte new file.
    shortMatch.insert(shortMatch.begin() + 20, oldData.begin() + 500, oldData.begin() + 508);
    DecodedRecord result = RoundTrip(oldData, shortMatch);
    // 8 bytes as a literal cost less than a 9-byte copy, so the run stays literal.
    EXPECT_EQ(result.opCounts[OP_COPY_RANGE] + result.opCounts[OP_COPY_BLOCK], 0u);

    Bytes longMatch = RandomBytes(50, 12);
    longMatch.insert(longMatch.begin() + 20, oldData.begin() + 500, oldData.begin() + 540);
    // 40 bytes is well above the 9-byte cost, so exactly one copy is expected.
    result = RoundTrip(oldData, longMatch);
    EXPECT_EQ(result.opCounts[OP_COPY_RANGE] + result.opCounts[OP_COPY_BLOCK], 1u);
}

TEST(DiffEncoder, RecordIsNoLargerThanTheNewFileAsLiterals)
{
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        const Bytes oldData = Structured(300, seed);
        const Bytes newData = Edit(oldData, seed, 200);
        Bytes record = EncodeDiff(oldData, newData);
        // The record may hold only the header, 5 + 1 bytes more and the new bytes themselves, even
        // after 200 edits.
        EXPECT_LE(record.size(), DIFF_HEADER_SIZE + 5 + newData.size() + 1);
    }
}

TEST(DiffEncoder, FindsMovedCodeAnywhereInTheOldFile)
{
    // The new file is the old one in four swapped quarters: four copies and nothing literal.
    const Bytes oldData = Structured(2000, 4);
    // Part 3 runs to the end of the file, so any remainder when the size is not a multiple of 4
    // lands in the last quarter.
    const size_t q = oldData.size() / 4;
    Bytes newData;
    for (size_t part : {3u, 1u, 0u, 2u}) {
        size_t end = part == 3 ? oldData.size() : (part + 1) * q;
        newData.insert(newData.end(), oldData.begin() + long(part * q), oldData.begin() + long(end));
    }
    Bytes record = EncodeDiff(oldData, newData);
    // Beyond the header this leaves room for four 9-byte copies and one more byte only.
    EXPECT_LE(record.size(), DIFF_HEADER_SIZE + 4 * 9 + 1u);
    RoundTrip(oldData, newData);
}

TEST(DiffEncoder, OperationCostTradesSizeForFewerOperations)
{
    const Bytes oldData = Structured(3000, 21);
    const Bytes newData = Edit(oldData, 22, 300);
    // Starting at SIZE_MAX and 0 lets the first cost pass both comparisons.
    size_t previousOps = SIZE_MAX, previousSize = 0;
    for (uint32_t cost : {0u, 32u, 1024u}) {
        EncodeOptions options;
        options.operationCost = cost;
        Bytes record = EncodeDiff(oldData, newData, options);
        DecodedRecord result = DecodeRecord(record.data(), record.size(), &oldData);
        ASSERT_TRUE(result.ok && result.output == newData);
        size_t ops = 0;
        for (int op = 1; op < 7; ++op) ops += result.opCounts[op];
        // Each higher operation cost must give strictly fewer operations and a strictly larger
        // record than the cost before it.
        EXPECT_LT(ops, previousOps);
        EXPECT_GT(record.size(), previousSize);
        previousOps = ops;
        previousSize = record.size();
    }
}

TEST(DiffEncoder, AutomaticBlockSizeCoversTheLongestRun)
{
    // An unchanged file is one copy: the block size is its length, so a single read and write.
    const Bytes data = RandomBytes(300000, 8);
    DecodedRecord result = RoundTrip(data, data);
    EXPECT_EQ(result.blockSize, data.size());
    EXPECT_EQ(result.opCounts[OP_COPY_BLOCK] + result.opCounts[OP_COPY_RANGE], 1u);

    Bytes edited = data;
    edited[150000] ^= 0xFF;
    result = RoundTrip(data, edited);
    // Flipping byte 150000 leaves 150000 unchanged bytes before it and 149999 after it; the
    // longest run sets the block size, and copy, changed byte and copy make at most three
    // operations.
    EXPECT_EQ(result.blockSize, 150000u);
    EXPECT_LE(result.opCounts[OP_COPY_BLOCK] + result.opCounts[OP_COPY_RANGE] + result.opCounts[OP_LITERAL_RANGE], 3u);
}

TEST(DiffEncoder, AutomaticBlockSizeIsCapped)
{
    // An unchanged file would otherwise take its own length as the block size, as it does above,
    // but here the size stops at the cap.
    const Bytes data(kMaxAutoBlockSize + 5000, 'z');
    DecodedRecord result = RoundTrip(data, data);
    EXPECT_EQ(result.blockSize, kMaxAutoBlockSize);
}

TEST(DecodeRecord, RefusesRecordsOutsideTheFormat)
{
    const Bytes old = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    struct Case {
        const char* what;
        Bytes record;
    } cases[] = {
        {"range over block", WriteDiffRecord(4, {CopyRange(0, 5), EndOp()})},
        {"copy past end", WriteDiffRecord(4, {CopyBlock(6), EndOp()})},
        {"no end", WriteDiffRecord(4, {CopyBlock(0)})},
        {"bad magic", WriteDiffRecord(4, {EndOp()}, 100, "ZEX ")},
        {"new version", WriteDiffRecord(4, {EndOp()}, 101)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DecodeRecord(c.record.data(), c.record.size(), &old).ok);
    }
    // The worked example: ABCD xy EFGH, 28 bytes.
    Bytes record = WriteDiffRecord(4, {CopyBlock(0), LiteralRange({'x', 'y'}), CopyBlock(4), EndOp()});
    ASSERT_EQ(record.size(), 28u);
    DecodedRecord result = DecodeRecord(record.data(), record.size(), &old);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(std::string(result.output.begin(), result.output.end()), "ABCDxyEFGH");
}

}  // namespace
}  // namespace zev
