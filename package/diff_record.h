// Difference records of every kind. Each starts with DIFF_MAGIC and a version, and the version
// says which decoder reads the rest: this is the one place that chooses.
#ifndef ZEV_DIFF_RECORD_H
#define ZEV_DIFF_RECORD_H

#include <stdint.h>

#include "package/classic_record.h"
#include "package/compact_record.h"
#include "package/package_fields.h"

// Reads the magic and the version at the cursor. A wrong magic is refused (ERR_BAD_DIFF) before
// the version is read.
ResultCode ReadDiffRecordVersion(PackageCursor* record, uint16_t* version);

struct DiffDecoder {
    const BlockAllocator* memory;  // where every kind of record takes its buffers from
    uint16_t version;              // the record's version, once read
    ClassicRecordInfo classic;     // what a classic record showed
    CompactRecordInfo compact;     // what a compact record showed
};

// Decodes the record at recordPosition of package with the decoder its version calls for: up to
// DIFF_MAX_VERSION the classic one, DIFF_COMPACT_VERSION the compact one. Results as theirs; any
// other version is ERR_DIFF_VERSION, refused before anything is allocated or reported.
ResultCode DecodeDiffRecord(DiffDecoder* decoder, ByteSource* package, uint32_t recordPosition, uint32_t recordSize,
                            ByteSource* oldFile, ByteSink* newFile, const ProgressCallbacks* progress);

#endif
