#include "package/compact_record.h"

#include <string.h>

// Placeholder until the decoder lands: every record is refused.
ResultCode DecodeCompactRecord(CompactDecoder* state, ByteSource* package, uint32_t recordPosition,
                               uint32_t recordSize, ByteSource* oldFile, ByteSink* newFile,
                               const ProgressCallbacks* progress)
{
    memset(&state->info, 0, sizeof(state->info));
    return ERR_DIFF_VERSION;
}
