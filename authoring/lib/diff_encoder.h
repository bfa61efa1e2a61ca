// Builds the difference record that turns one old file into one new file.
#ifndef ZEV_AUTHORING_DIFF_ENCODER_H
#define ZEV_AUTHORING_DIFF_ENCODER_H

#include <cstdint>

#include "authoring/lib/package_writer.h"

namespace zev {

// The largest block size chosen automatically: the updater holds one block in memory while it
// applies a record, and one read and one write per block is already cheap at this size.
constexpr uint32_t kMaxAutoBlockSize = 8u << 20;
// The largest block size a manifest may ask for.
constexpr uint32_t kMaxBlockSize = 64u << 20;

// The largest operation cost a manifest may give.
constexpr uint32_t kMaxOperationCost = 1u << 20;

struct EncodeOptions {
    uint32_t blockSize = 0;  // 0: chosen per record (the longest run, at most kMaxAutoBlockSize)
    // Record bytes that one operation is worth besides its own bytes. The updater reads, writes
    // and reports progress once per operation, so a record of fewer operations applies faster;
    // 0 gives the smallest record.
    uint32_t operationCost = 0;
};

// Encodes `newData` in terms of `oldData`: copies from anywhere in the old file where a copy is
// cheaper than the literal bytes it replaces (counting `operationCost` per operation), literals elsewhere, every run written with the
// fewest bytes the operations allow and no explicit length above the block size.
// Old files must be smaller than 2^31 bytes (copy offsets are signed 32-bit positions).
Bytes EncodeDiff(const Bytes& oldData, const Bytes& newData, const EncodeOptions& options = EncodeOptions());

}  // namespace zev

#endif
