// The compact difference record (version DIFF_COMPACT_VERSION): matches that copy a span of the old
// file while adding a byte-wise difference, literal bytes between them, every field coded by an
// adaptive binary range coder. Decoded from a package source against an old-file source into a
// new-file sink, in fixed memory whatever the files' sizes. docs/COMPACT_RECORD.md has the layout.
#ifndef ZEV_COMPACT_RECORD_H
#define ZEV_COMPACT_RECORD_H

#include <stdint.h>

#include "package/package_format.h"
#include "support/block_allocator.h"
#include "support/byte_stream.h"
#include "support/result_codes.h"

// What decoding met, for zevpack's inspect and verify; the stub does not look at it.
struct CompactRecordInfo {
    uint32_t newSize;       // from the header
    uint32_t matches;       // matches decoded
    uint32_t matchedBytes;  // new bytes made from the old file: copied, or plus a difference
    uint32_t literalBytes;  // new bytes taken from the record
    uint32_t repeats;        // commands that read bytes the record had produced
    uint32_t repeatedBytes;  // new bytes made from earlier new bytes
    uint32_t references;    // 1 when the record predicts the references of an executable
    uint32_t regions;       // regions its reference tables pair
    uint32_t predictedReferences;  // fields whose bytes were predicted before the differences
    uint32_t branches;      // the operands the record's stream has absolute (COMPACT_FLAG_FILTERS bits)
    uint32_t tables;        // 1 when both files' tables are filtered (COMPACT_FLAG_TABLES, COMPACT_FLAG_CATALOG)
    uint32_t shiftedOld;    // 1 when commands read the old file at every bit offset (COMPACT_FLAG_SHIFTED_OLD)
};

struct CompactDecoder {
    const BlockAllocator* memory;  // the model and the buffers come from here
    CompactRecordInfo info;
};

// Reads the record of recordSize bytes at recordPosition of package and writes the new file from
// its first byte to its last: exactly the header's new size, or the result is an error. Nothing
// outside the record is read. Progress is written / new size per mille, reported when that value
// changes and once more at the end (unless the header was refused); cancel is asked at least
// every 64 KiB of output. Results: RESULT_OK, RESULT_CANCELLED, ERR_PACKAGE_READ (the package ends
// inside the record, or no memory could be had), ERR_BAD_DIFF (wrong magic, a record shorter than
// its header, a decoded length or position out of bounds, reference tables out of bounds or
// over their caps, the coded stream running past the record, a command reading produced bytes it
// cannot reach), ERR_DIFF_VERSION (a version other than DIFF_COMPACT_VERSION), ERR_OLD_READ (a match
// reading outside the old file), ERR_WRITE.
ResultCode DecodeCompactRecord(CompactDecoder* state, ByteSource* package, uint32_t recordPosition,
                               uint32_t recordSize, ByteSource* oldFile, ByteSink* newFile,
                               const ProgressCallbacks* progress);

#endif
