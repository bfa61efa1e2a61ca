/*
 * Feeds an MD5 context with pieces of up to 512 bytes read from the source, checking for a cancel
 * before each read.
 */
#include "support/source_digest.h"

#define DIGEST_PIECE_SIZE 512u

DigestOutcome DigestSource(ByteSource* source, uint32_t position, uint32_t size, const ProgressCallbacks* progress,
                           uint8_t digest[MD5_DIGEST_SIZE])
{
    uint8_t piece[DIGEST_PIECE_SIZE];
    Md5Context context;
    Md5Init(&context);
    DigestOutcome outcome = DIGEST_DONE;
    uint32_t remaining = size;
    // A do-while, so that size 0 still makes one read of 0 bytes.
    do {
        if (IsCancelled(progress)) {
            outcome = DIGEST_CANCELLED;
            break;
        }
        uint32_t length = remaining < DIGEST_PIECE_SIZE ? remaining : DIGEST_PIECE_SIZE;
        if (!SourceRead(source, position, piece, length)) {
            outcome = DIGEST_READ_FAILED;
            break;
        }
        Md5Update(&context, piece, length);
        position += length;
        remaining -= length;
    } while (remaining != 0);
    // Finished even after a cancel or a failed read, in which case the digest covers only the
    // bytes read so far.
    Md5Final(&context, digest);
    return outcome;
}
