// The MD5 of bytes read from a byte source. Portable.
#ifndef ZEV_SOURCE_DIGEST_H
#define ZEV_SOURCE_DIGEST_H

#include <stdint.h>

#include "support/byte_stream.h"
#include "support/md5.h"

enum DigestOutcome { DIGEST_DONE, DIGEST_CANCELLED, DIGEST_READ_FAILED };

// Hashes size bytes from position in pieces of 512, asking for the cancel request before each
// piece (size 0 is one read of 0 bytes). The digest is finished however the reading ended.
DigestOutcome DigestSource(ByteSource* source, uint32_t position, uint32_t size, const ProgressCallbacks* progress,
                           uint8_t digest[MD5_DIGEST_SIZE]);

#endif
