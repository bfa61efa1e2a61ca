// The package's integrity: the MD5 digest of its body, stored in the trailer behind it.
#ifndef ZEV_PACKAGE_DIGEST_H
#define ZEV_PACKAGE_DIGEST_H

#include <stdint.h>

#include "package/package_format.h"
#include "support/byte_stream.h"
#include "support/result_codes.h"

struct PackageDigests {
    uint8_t computed[PACKAGE_DIGEST_SIZE];  // over the body as read
    uint8_t stored[PACKAGE_DIGEST_SIZE];    // the trailer
};

// Hashes the body, packageSize - PACKAGE_DIGEST_SIZE bytes from position 0, in pieces of 512 bytes
// (the cancel request is asked before each, and a body of 0 bytes is one read of 0 bytes), then
// reads the trailer. A packageSize below the trailer's size wraps around, and the first piece
// then comes up short: ERR_PACKAGE_READ. RESULT_CANCELLED when cancelled.
ResultCode ReadPackageDigests(ByteSource* package, uint32_t packageSize, const ProgressCallbacks* progress,
                              PackageDigests* digests);
// The same, and ERR_TAMPERED when the trailer differs from the digest in any byte.
ResultCode CheckPackageIntegrity(ByteSource* package, uint32_t packageSize, const ProgressCallbacks* progress);

#endif
