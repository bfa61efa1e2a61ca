// The fingerprint the updater checks an old file against, computed from a file of a tree.
#ifndef ZEV_AUTHORING_FINGERPRINT_H
#define ZEV_AUTHORING_FINGERPRINT_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "authoring/lib/package_writer.h"
#include "authoring/lib/tree_walk.h"

namespace zev {

// In VERIFY_MD5 mode the MD5 of the contents: of contents when given, else of the file, read in
// pieces that are reported to advance as they are hashed. In any other mode its date and size.
Digest OldFileFingerprint(const TreeFile& file, uint8_t mode, const Bytes* contents,
                          const std::function<void(size_t)>& advance = nullptr);

}  // namespace zev

#endif
