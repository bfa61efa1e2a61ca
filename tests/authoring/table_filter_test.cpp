// The table filter: the conversion is the rule docs/COMPACT_RECORD.md gives (written here on its
// own), the decoder converts the stream back whether it sees it whole or in pieces that end inside an
// entry, the old window is filtered alike wherever it starts and ends, and the header's places are
// taken only when they lie in their files apart from each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "authoring/lib/memory_streams.h"
#include "authoring_test_support.h"
#include "package/table_filter.h"
#include "table_rule.h"
#include "tests/helpers/little_endian.h"

namespace zev {
namespace {

using zevtest::RandomBytes;
using zevtest::TableRanges;
using zevtest::TablesByTheRule;

FileTables AsFileTables(const TableRanges& ranges)
{
    FileTables tables;
    for (int kind = 0; kind < TABLE_KINDS; ++kind) {
        tables.offset[kind] = ranges.offset[kind];
        tables.length[kind] = ranges.length[kind];
    }
    return tables;
}

// Files with tables where they are hardest to get right: at the file's start and end, cut short of
// a whole unit, a single unit, none, relocations of one type in a row (so that most units are
// coded as distances), and all three kinds side by side.
struct FilterCase {
    const char* name;
    size_t size;
    TableRanges ranges;
};

const FilterCase kCases[] = {
    // {relocations, functions, catalog}, {their lengths}
    {"both in the middle", 5000, {{1000, 3000}, {1800, 1200}}},
    {"all three side by side", 6000, {{1000, 3000, 4200}, {1800, 1200, 1600}}},
    {"a catalog at the start", 2000, {{0, 0, 0}, {0, 0, 1600}}},
    {"a catalog at the end, cut short of an entry", 2000, {{0, 0, 1001}, {0, 0, 999}}},
    {"one catalog entry", 100, {{0, 0, 92}, {0, 0, 8}}},
    {"relocations at the start, functions at the end", 4000, {{0, 3000}, {999, 1000}}},
    {"functions at the start, relocations at the end", 4000, {{3001, 0}, {999, 1200}}},
    {"one unit each", 100, {{10, 20}, {2, 12}}},
    {"cut short of a unit", 100, {{10, 20}, {1, 11}}},
    {"relocations only", 3000, {{7, 0}, {2500, 0}}},
    {"functions only", 3000, {{0, 5}, {0, 2988}}},
    {"none", 300, {{0, 0}, {0, 0}}},
};

// Random bytes whose relocation units mostly share a type, as in a base relocation table.
Bytes MakeFile(const FilterCase& c, uint32_t seed)
{
    Bytes data = RandomBytes(c.size, seed);
    std::mt19937 random(seed);
    for (uint64_t at = c.ranges.offset[0]; at + 2 <= uint64_t(c.ranges.offset[0]) + c.ranges.length[0]; at += 2)
        if (random() % 8 != 0) data[at + 1] = uint8_t(0x30 | (data[at + 1] & 0x0F));
    return data;
}

Bytes Filtered(Bytes data, const FileTables& tables)
{
    TableState scratch;
    EXPECT_EQ(ConvertTables(data.data(), uint32_t(data.size()), 0, &tables, &scratch, TABLES_FILTERED, true), data.size());
    return data;
}

// The stream converted back as the decoder's flushes do it: pieces of the given sizes are made one
// after another, each flush converts what is not written yet and writes what it has decided.
Bytes InPieces(const Bytes& stream, const FileTables& tables, const std::vector<size_t>& pieces)
{
    Bytes written;
    TableState state = {};
    size_t made = 0;
    for (size_t i = 0; made < stream.size(); ++i) {
        made = std::min(stream.size(), made + pieces[i % pieces.size()]);
        Bytes buffer(stream.begin() + written.size(), stream.begin() + made);
        const uint32_t decided = ConvertTables(buffer.data(), uint32_t(buffer.size()), uint32_t(written.size()), &tables,
                                               &state, TABLES_RAW, made == stream.size());
        EXPECT_LE(buffer.size() - decided, TABLE_HELD_MAX);
        written.insert(written.end(), buffer.begin(), buffer.begin() + decided);
    }
    return written;
}

TEST(TableFilter, FiltersByTheRuleAndConvertsBackInAnyPieces)
{
    const std::vector<std::vector<size_t>> pieceSets = {{1}, {3, 7}, {11, 13, 1}, {64}, {4096}};
    for (const FilterCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes raw = MakeFile(c, 17);
        const FileTables tables = AsFileTables(c.ranges);
        const Bytes filtered = Filtered(raw, tables);
        ASSERT_TRUE(filtered == TablesByTheRule(raw, c.ranges, true));
        ASSERT_TRUE(TablesByTheRule(filtered, c.ranges, false) == raw);
        for (const std::vector<size_t>& pieces : pieceSets) {
            SCOPED_TRACE(pieces.front());
            EXPECT_TRUE(InPieces(filtered, tables, pieces) == raw);
        }
    }
}

// What the decoder's old window holds: bytes read at any position, of any length, with the margin
// around them, filtered as the whole file is.
TEST(TableFilter, AWindowReadAnywhereHoldsTheWholeFilesFilteredBytes)
{
    for (const FilterCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes raw = MakeFile(c, 23);
        const FileTables tables = AsFileTables(c.ranges);
        const Bytes filtered = Filtered(raw, tables);
        ByteSource source;
        BytesSourceInit(&source, raw);
        std::mt19937 random(29);
        Bytes buffer(raw.size() + TABLE_READ_MARGIN);
        for (int i = 0; i < 400; ++i) {
            uint32_t position = uint32_t(random() % (raw.size() + 1));
            if (i < 30) position = i < 15 ? uint32_t(i) : uint32_t(raw.size() - (i - 15));  // the file's ends
            const uint32_t size = uint32_t(random() % (raw.size() - position + 1));
            const uint8_t* held = ReadFilteredBytes(&source, position, size, &tables, buffer.data());
            ASSERT_NE(held, nullptr);
            ASSERT_TRUE(std::equal(held, held + size, filtered.begin() + position)) << position << " + " << size;
        }
    }
}

TEST(TableFilter, APlaceOutsideItsFileOrOverlappingTheOtherIsRefused)
{
    struct Case {
        uint32_t relocations, relocationsLength, functions, functionsLength;
        bool fits;
        uint32_t catalog = 0, catalogLength = 0;
    } cases[] = {
        {0, 0, 0, 0, true},
        {100, 0, 100, 0, true},     // empty ones at the file's end
        {0, 50, 50, 50, true},      // side by side, to the end
        {50, 50, 0, 50, true},
        {20, 0, 0, 100, true},      // an empty one inside the other
        {101, 0, 0, 0, false},      // an empty one past the end
        {0, 101, 0, 0, false},
        {0, 0, 99, 2, false},
        {0xFFFFFFFFu, 2, 0, 0, false},  // an end past 2^32
        {0, 0, 1, 0xFFFFFFFFu, false},
        {0, 51, 50, 50, false},     // overlapping by a byte
        {50, 50, 0, 51, false},
        {10, 10, 0, 100, false},    // one inside the other
        {0, 100, 10, 10, false},
        {0, 30, 30, 30, true, 60, 40},    // all three, to the end
        {0, 30, 30, 30, false, 59, 40},   // the catalog on the functions' last byte
        {10, 30, 60, 30, false, 0, 11},   // on the relocations' first
        {0, 0, 0, 0, false, 0, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.relocations << "+" << c.relocationsLength << ", " << c.functions << "+"
                                        << c.functionsLength);
        const FileTables tables = {{c.relocations, c.functions, c.catalog},
                                   {c.relocationsLength, c.functionsLength, c.catalogLength}};
        EXPECT_EQ(TableRangesFit(&tables, 100), c.fits);
    }
}

// Code moves by 24 bytes: every relocation after the move changes, and their filtered forms do not
// but for the one at the move.
TEST(TableFilter, RelocationsAfterAMoveAreCodedAlike)
{
    auto relocations = [](uint32_t moved) {
        Bytes table;
        // A page's block: a relocation every 40 bytes from 0x100 on, those from 0x400 on moved.
        PutU32(table, 0x1000);
        PutU32(table, 8 + 2 * 90);
        for (uint32_t offset = 0x100; offset < 0x100 + 90 * 40; offset += 40)
            PutU16(table, uint16_t(0x3000 | (offset >= 0x400 ? offset + moved : offset)));
        return table;
    };
    const Bytes before = relocations(0), after = relocations(24);
    const FileTables tables = {{0, 0}, {uint32_t(before.size()), 0}};
    const Bytes a = Filtered(before, tables), b = Filtered(after, tables);
    size_t rawSame = 0, filteredSame = 0;
    for (size_t i = 0; i < a.size(); i += 2) {
        rawSame += before[i] == after[i] && before[i + 1] == after[i + 1];
        filteredSame += a[i] == b[i] && a[i + 1] == b[i + 1];
    }
    EXPECT_LT(rawSame * 2, a.size() / 2);
    EXPECT_EQ(filteredSame, a.size() / 2 - 1);
}

// A catalog whose third string grew by 5 bytes: every offset after it changes, and filtered only the
// grown string's entry does (its length).
TEST(TableFilter, StringsAfterAGrownOneAreCodedAlike)
{
    auto table = [](uint32_t grown) {
        Bytes entries;
        uint32_t offset = 400;
        for (uint32_t i = 0; i < 40; ++i) {
            const uint32_t length = 10 + i % 7 + (i == 2 ? grown : 0);
            PutU32(entries, length);
            PutU32(entries, offset);
            offset += length + 1;
        }
        return entries;
    };
    const Bytes before = table(0), after = table(5);
    const FileTables tables = {{0, 0, 0}, {0, 0, uint32_t(before.size())}};
    const Bytes a = Filtered(before, tables), b = Filtered(after, tables);
    size_t rawSame = 0, filteredSame = 0;
    for (size_t i = 0; i < a.size(); i += 8) {
        rawSame += std::equal(before.begin() + i, before.begin() + i + 8, after.begin() + i);
        filteredSame += std::equal(a.begin() + i, a.begin() + i + 8, b.begin() + i);
    }
    EXPECT_EQ(rawSame, 2u);
    EXPECT_EQ(filteredSame, 39u);
    EXPECT_EQ(LoadU32(&b[3 * 8 + 4]), 0u);  // each string starts where the one before ended
}

}  // namespace
}  // namespace zev
