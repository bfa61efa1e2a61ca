// The branch filter's rule written from docs/COMPACT_RECORD.md ("Branches"), apart from the
// updater's code, for the tests that check the updater's against it.
#ifndef ZEV_TESTS_BRANCH_RULE_H
#define ZEV_TESTS_BRANCH_RULE_H

#include <cstdint>

#include "authoring/lib/package_writer.h"
#include "package/package_fields.h"
#include "tests/helpers/little_endian.h"

namespace zevtest {

// The rule as the document states it, over a whole file: its operands made absolute, or made
// relative again. `flags` holds 4 (calls and jumps) and 8 ([rip + disp32] operands) as the record's
// flags byte does.
inline zev::Bytes BranchesByTheRule(zev::Bytes data, uint32_t flags, bool absolute)
{
    const uint8_t ripOpcodes[] = {0x8B, 0x89, 0x8D, 0x03, 0x2B, 0x33, 0x0B, 0x23, 0x3B, 0x39, 0x85, 0xFF};
    size_t p = 0;
    while (p < data.size()) {
        size_t head = 0;
        if ((flags & 4) && (data[p] == 0xE8 || data[p] == 0xE9)) head = 1;
        bool rip = false;
        for (uint8_t opcode : ripOpcodes) rip = rip || data[p] == opcode;
        if (head == 0 && (flags & 8) && rip && p + 1 < data.size() && (data[p + 1] & 0xC7) == 0x05) head = 2;
        if (head == 0) {
            ++p;
            continue;
        }
        if (data.size() - p < head + 4) break;
        const size_t at = p + head;
        const uint8_t top = data[at + 3];
        if (top == 0x00 || top == 0xFF) {
            int64_t operand = int32_t(LoadU32(&data[at]));
            const int64_t end = int64_t(at) + 4;
            int64_t value = (absolute ? operand + end : operand - end) % (int64_t(1) << 25);
            if (value < 0) value += int64_t(1) << 25;
            if (value >= int64_t(1) << 24) value -= int64_t(1) << 25;
            zev::PutU32At(data, at, uint32_t(value));
        }
        p = at + 4;
    }
    return data;
}

}  // namespace zevtest

#endif
