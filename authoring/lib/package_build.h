// `zevpack build`: compares two trees and writes the update package (and the self-extracting exe).
#ifndef ZEV_AUTHORING_PACKAGE_BUILD_H
#define ZEV_AUTHORING_PACKAGE_BUILD_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "authoring/lib/manifest.h"
#include "authoring/lib/package_writer.h"

namespace zev {

class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BuildOptions {
    std::string oldDir;  // empty when the manifest names the old trees ([[from]])
    std::string newDir;
    Manifest manifest;
    std::vector<std::string> excludes;  // added to the manifest's
    std::string stubPath;               // needed when outputExe is given
    std::string outputExe;              // stub + package
    std::string packageOnly;            // package alone
    unsigned threads = 0;               // 0: one per processor
    // Called from worker threads (one at a time) with bytes compared so far and in all.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

struct BuildSummary {
    size_t versions = 1;  // old versions the package brings to the new one
    size_t updates = 0, adds = 0, deletes = 0;  // summed over the versions
    uint64_t packageSize = 0;
    std::vector<std::string> warnings;
};

// Compares the trees and fills the package description (header from the manifest, tables sorted
// by name; added files are streamed from the new tree when written). Throws BuildError.
PackageDefinition PlanPackage(const BuildOptions& options, std::vector<std::string>& warnings);

// Plans and writes every requested output through a temporary name, renamed only when complete,
// so that nothing is left behind on an error. Throws BuildError.
BuildSummary BuildPackage(const BuildOptions& options);

}  // namespace zev

#endif
