// The branch filter's rule written from docs/COMPACT_RECORD.md ("Branches"), apart from the
// updater's code, for the tests that check the updater's against it.
#ifndef ZEV_TESTS_BRANCH_RULE_H
#define ZEV_TESTS_BRANCH_RULE_H

#include <cstdint>

#include "authoring/lib/package_writer.h"

namespace zevtest {

// The rule as the document states it, over a whole file: its branches made absolute, or made
// relative again.
inline zev::Bytes BranchesByTheRule(zev::Bytes data, bool absolute)
{
    size_t p = 0;
    while (p < data.size()) {
        if ((data[p] != 0xE8 && data[p] != 0xE9) || data.size() - p < 5) {
            ++p;
            continue;
        }
        const uint8_t top = data[p + 4];
        if (top == 0x00 || top == 0xFF) {
            int64_t operand = int32_t(uint32_t(data[p + 1]) | uint32_t(data[p + 2]) << 8 | uint32_t(data[p + 3]) << 16 |
                                      uint32_t(top) << 24);
            const int64_t end = int64_t(p) + 5;
            int64_t value = (absolute ? operand + end : operand - end) % (int64_t(1) << 25);
            if (value < 0) value += int64_t(1) << 25;
            if (value >= int64_t(1) << 24) value -= int64_t(1) << 25;
            for (int i = 0; i < 4; ++i) data[p + 1 + i] = uint8_t(uint64_t(value) >> (8 * i));
        }
        p += 5;
    }
    return data;
}

}  // namespace zevtest

#endif
