// `zevpack verify`: proves that a package turns the old tree into the new tree byte for byte.
#ifndef ZEV_AUTHORING_PACKAGE_VERIFY_H
#define ZEV_AUTHORING_PACKAGE_VERIFY_H

#include <string>
#include <vector>

#include "authoring/lib/package_load.h"

namespace zev {

struct VerifyReport {
    std::vector<std::string> problems;  // empty when the package is sound
    size_t updates = 0, adds = 0, deletes = 0, unchanged = 0;
    bool ok() const { return problems.empty(); }
};

// Checks the digest, every fingerprint against the old tree, replays every record in memory
// against its old file (and every added file stored as a record against an empty one) with the
// updater's decoders, compares every result, added file and last-write time with the new tree,
// and checks that the files the package leaves alone are the same in both trees.
// Throws PackageError or FileError when the package or a tree cannot be read at all.
VerifyReport VerifyPackage(const ParsedPackage& package, const std::string& oldDir, const std::string& newDir,
                           const std::vector<std::string>& excludes);

// A package for several old versions (PACKAGE_MULTI_VERSION): every version's tables as above
// against its tree (oldDirs in the order of the package's versions), and the updater's detection
// simulated on the trees: each old tree must be found as its own version, the new tree as new.
VerifyReport VerifyMultiVersionPackage(const ParsedPackage& package, const std::vector<std::string>& oldDirs,
                                       const std::string& newDir, const std::vector<std::string>& excludes);

}  // namespace zev

#endif
