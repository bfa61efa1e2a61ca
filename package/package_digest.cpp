/*
 * Checks a package against its trailer: ReadPackageDigests hashes the body from position 0 and
 * then reads the stored digest that follows it, and CheckPackageIntegrity compares the two byte
 * for byte.
 */
#include "package/package_digest.h"

#include <string.h>

#include "support/source_digest.h"

ResultCode ReadPackageDigests(ByteSource* package, uint32_t packageSize, const ProgressCallbacks* progress,
                              PackageDigests* digests)
{
    // A package shorter than its trailer wraps this around, and the first piece then comes up short.
    uint32_t bodySize = packageSize - PACKAGE_DIGEST_SIZE;
    DigestOutcome outcome = DigestSource(package, 0, bodySize, progress, digests->computed);
    if (outcome == DIGEST_CANCELLED) return RESULT_CANCELLED;
    if (outcome == DIGEST_READ_FAILED) return ERR_PACKAGE_READ;
    // The trailer is read only after the whole body was hashed, at bodySize, where the body ends.
    return SourceRead(package, bodySize, digests->stored, PACKAGE_DIGEST_SIZE) ? RESULT_OK : ERR_PACKAGE_READ;
}

ResultCode CheckPackageIntegrity(ByteSource* package, uint32_t packageSize, const ProgressCallbacks* progress)
{
    PackageDigests digests;
    ResultCode result = ReadPackageDigests(package, packageSize, progress, &digests);
    // A read failure or a cancel is returned as it is, before any digest is compared.
    if (result != RESULT_OK) return result;
    return memcmp(digests.stored, digests.computed, PACKAGE_DIGEST_SIZE) != 0 ? ERR_TAMPERED : RESULT_OK;
}
