// Where the package lies in a self-extracting update. Signing an update (Authenticode) appends a
// certificate table behind the package and names it in the image's security data directory; the
// package then ends where that table starts. Portable: the stub and zevpack share it.
#ifndef ZEV_PACKAGE_BOUNDS_H
#define ZEV_PACKAGE_BOUNDS_H

#include <stdint.h>

#include "support/byte_stream.h"

struct PackageBounds {
    uint32_t packageEnd;         // file offset just past the digest trailer
    uint32_t certificateOffset;  // 0 when the update carries no certificate table
    uint32_t certificateSize;
};

// Finds the package's end in the whole file `image`. A certificate table counts only when the
// image's security directory points behind the stub, 8-byte aligned, at a table that ends exactly
// at the end of the file and whose first entry fits in it; anything else (no directory, or one that
// points into the stub, into the package, past the end, or wraps) is no signature, and the
// package runs to the end of the file as in an unsigned update. Never reads outside the file.
void LocatePackage(ByteSource* image, PackageBounds* bounds);

#endif
