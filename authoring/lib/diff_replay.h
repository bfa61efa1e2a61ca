// Applies a difference record in memory, exactly as the updater reads it, and checks that it
// stays inside the format (used by `zevpack verify` and the tests).
#ifndef ZEV_AUTHORING_DIFF_REPLAY_H
#define ZEV_AUTHORING_DIFF_REPLAY_H

#include <array>
#include <cstdint>
#include <string>

#include "authoring/lib/package_writer.h"

namespace zev {

struct ReplayResult {
    bool ok = false;
    std::string error;            // why the record was refused
    Bytes output;                 // the new file (as far as it got)
    uint32_t blockSize = 0;
    uint16_t version = 0;
    uint64_t consumed = 0;        // record bytes read, header and OP_END included
    std::array<uint64_t, 8> opCounts{};  // by opcode; index 7 counts every opcode above 6
    uint64_t longestExplicitLength = 0;  // of OP_COPY_RANGE and OP_LITERAL_RANGE
    uint64_t newSize = 0;                // bytes the record produces
};

// Reads the record from record[0, size): a record that reads past `size`, copies from outside
// the old file, gives a range longer than its block size or lacks OP_END is refused.
ReplayResult ReplayDiff(const uint8_t* record, size_t size, const Bytes& oldData);
// The same checks without the old file: copies are counted but not made (output stays empty).
ReplayResult ScanDiff(const uint8_t* record, size_t size);

}  // namespace zev

#endif
