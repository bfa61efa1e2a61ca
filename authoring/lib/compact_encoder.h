// Builds the compact difference record that turns one old file into one new file.
#ifndef ZEV_AUTHORING_COMPACT_ENCODER_H
#define ZEV_AUTHORING_COMPACT_ENCODER_H

#include "authoring/lib/package_writer.h"

namespace zev {

struct CompactEncodeOptions {
    unsigned threads = 0;  // 0: hardware concurrency
    // Predict the references of program images (a plain record without: for comparisons).
    bool references = true;
    // Keep a small file's plain record when it is smaller than the one with tables (off: the
    // tables whenever the files allow them, for tests).
    bool plainWhenSmaller = true;
};

// Encodes `newData` in terms of `oldData` (which may be empty: the record is then literals only).
// The bytes are the same whatever the thread count and the platform. Old files must be smaller
// than 2^31 bytes.
Bytes EncodeCompactRecord(const Bytes& oldData, const Bytes& newData,
                          const CompactEncodeOptions& options = {});

}  // namespace zev

#endif
