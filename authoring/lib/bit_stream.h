// Files that are bit streams, and the old file's views at every bit offset that their records read
// (COMPACT_FLAG_SHIFTED_OLD).
#ifndef ZEV_AUTHORING_BIT_STREAM_H
#define ZEV_AUTHORING_BIT_STREAM_H

#include "authoring/lib/memory_streams.h"

namespace zev {

// Compiler bitcode, bare or in its wrapper: when a field changes length, the fields after it move
// by bits.
bool IsBitcode(const Bytes& data);

// The old bytes a record with COMPACT_FLAG_SHIFTED_OLD reads: the old file's eight views, one after
// another (SHIFTED_OLD_VIEWS times its size).
Bytes ShiftedOldViews(const Bytes& oldData);

}  // namespace zev

#endif
