/*
 * Reads a difference record's magic and version through a package cursor, then hands the whole
 * record to the classic or the compact decoder, as the version selects, and keeps that decoder's
 * info in the DiffDecoder.
 */
#include "package/diff_record.h"

#include <string.h>

ResultCode ReadDiffRecordVersion(PackageCursor* record, uint16_t* version)
{
    char magic[DIFF_MAGIC_SIZE];
    ResultCode result = ReadPackageBytes(record, magic, DIFF_MAGIC_SIZE);
    if (result != RESULT_OK) return result;
    if (memcmp(magic, DIFF_MAGIC, DIFF_MAGIC_SIZE) != 0) return ERR_BAD_DIFF;
    return ReadPackageU16(record, version);
}

ResultCode DecodeDiffRecord(DiffDecoder* decoder, ByteSource* package, uint32_t recordPosition, uint32_t recordSize,
                            ByteSource* oldFile, ByteSink* newFile, const ProgressCallbacks* progress)
{
    // Both info blocks and the version are cleared first, so a record refused early, or the kind
    // that did not run, leaves zeros behind.
    memset(&decoder->classic, 0, sizeof(decoder->classic));
    memset(&decoder->compact, 0, sizeof(decoder->compact));
    decoder->version = 0;
    PackageCursor record = {package, recordPosition};
    ResultCode result = ReadDiffRecordVersion(&record, &decoder->version);
    if (result != RESULT_OK) return result;
    if (decoder->version <= DIFF_MAX_VERSION) {
        ClassicDecoder classic = {decoder->memory, {}};
        // The decoder gets recordPosition rather than the advanced cursor, so it starts at the
        // record's first byte.
        result = DecodeClassicRecord(&classic, package, recordPosition, recordSize, oldFile, newFile, progress);
        decoder->classic = classic.info;
        return result;
    }
    if (decoder->version == DIFF_COMPACT_VERSION) {
        CompactDecoder compact = {decoder->memory, {}};
        result = DecodeCompactRecord(&compact, package, recordPosition, recordSize, oldFile, newFile, progress);
        decoder->compact = compact.info;
        return result;
    }
    return ERR_DIFF_VERSION;
}
