// The table filter's rule written from docs/COMPACT_RECORD.md ("Tables"), apart from the updater's
// code, for the tests that check the updater's against it.
#ifndef ZEV_TESTS_TABLE_RULE_H
#define ZEV_TESTS_TABLE_RULE_H

#include <cstdint>

#include "authoring/lib/package_writer.h"
#include "package/package_fields.h"
#include "tests/helpers/little_endian.h"

namespace zevtest {

// One file's tables as the header places them: relocations, the function table, a catalog's
// string tables.
struct TableRanges {
    uint32_t offset[3] = {0, 0, 0};
    uint32_t length[3] = {0, 0, 0};
};

// The rule over a whole file, front to back: its tables filtered, or converted back.
inline zev::Bytes TablesByTheRule(zev::Bytes data, const TableRanges& ranges, bool filter)
{
    uint32_t before = 0;  // the raw unit before
    for (uint64_t at = ranges.offset[0]; at + 2 <= uint64_t(ranges.offset[0]) + ranges.length[0]; at += 2) {
        const uint32_t unit = data[at] | data[at + 1] << 8;
        uint32_t out = unit;
        if ((unit >> 12) != 0 && (unit >> 12) == (before >> 12))
            out = (unit & 0xF000) | ((filter ? unit - before : unit + before) & 0xFFF);
        before = filter ? unit : out;
        data[at] = uint8_t(out);
        data[at + 1] = uint8_t(out >> 8);
    }
    uint32_t end = 0, unwind = 0;  // of the raw entry before
    for (uint64_t at = ranges.offset[1]; at + 12 <= uint64_t(ranges.offset[1]) + ranges.length[1]; at += 12) {
        const uint32_t a = LoadU32(&data[at]), b = LoadU32(&data[at + 4]), c = LoadU32(&data[at + 8]);
        if (filter) {
            zev::PutU32At(data, at, a - end);
            zev::PutU32At(data, at + 4, b - a);
            zev::PutU32At(data, at + 8, c - unwind);
            end = b;
            unwind = c;
        } else {
            const uint32_t begin = a + end;
            end = b + begin;
            unwind = c + unwind;
            zev::PutU32At(data, at, begin);
            zev::PutU32At(data, at + 4, end);
            zev::PutU32At(data, at + 8, unwind);
        }
    }
    uint32_t next = 0;  // where the raw entry before says the next string starts
    for (uint64_t at = ranges.offset[2]; at + 8 <= uint64_t(ranges.offset[2]) + ranges.length[2]; at += 8) {
        const uint32_t length = LoadU32(&data[at]), offset = LoadU32(&data[at + 4]);
        const uint32_t out = filter ? offset - next : offset + next;
        next = (filter ? offset : out) + length + 1;
        zev::PutU32At(data, at + 4, out);
    }
    return data;
}

}  // namespace zevtest

#endif
