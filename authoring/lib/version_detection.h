// How the updater finds which old version a folder holds (the first version whose update, delete
// and kept entries all match), simulated on the releases' trees: zevpack makes a package for
// several old versions in which each release is found as itself and the new version as new.
#ifndef ZEV_AUTHORING_VERSION_DETECTION_H
#define ZEV_AUTHORING_VERSION_DETECTION_H

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "authoring/lib/package_writer.h"
#include "authoring/lib/tree_walk.h"

namespace zev {

class DetectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Release trees with their files' fingerprints in one verification mode, each computed at most once.
class ReleaseTrees {
public:
    // Throws FileError for a folder that cannot be read.
    ReleaseTrees(const std::vector<std::string>& dirs, const std::vector<std::string>& excludes, uint8_t mode);
    ReleaseTrees(const ReleaseTrees&) = delete;
    ReleaseTrees& operator=(const ReleaseTrees&) = delete;

    size_t size() const { return trees_.size(); }
    const Tree& tree(size_t t) const { return trees_[t]; }
    // The fingerprint of tree t's file of that entry name (code page 932); none when it has no such file.
    const std::optional<Digest>& Fingerprint(size_t t, const std::string& entryName);
    // Whether every update, delete and kept entry of a section matches tree t.
    bool Matches(const VersionTables& section, size_t t);
    bool MatchesFiles(const std::vector<KeptEntry>& files, size_t t);
    // A fingerprint already known (the build computed it), so that it is not computed again.
    void Remember(size_t t, const std::string& entryName, const Digest& fingerprint);
    // Whether trees a and b both hold that file with the same fingerprint; files of different sizes
    // differ without being read.
    bool SameFile(size_t a, size_t b, const std::string& entryName);

private:
    const std::optional<Digest>& Lookup(size_t t, const std::string& folded);
    const TreeFile* Find(size_t t, const std::string& folded) const;

    uint8_t mode_;
    std::vector<Tree> trees_;
    std::vector<TreeIndex> indexes_;
    std::map<std::pair<size_t, std::string>, std::optional<Digest>> fingerprints_;
};

// What the updater finds in a folder: the index of an old version in definition.versions, or one of these.
constexpr long kFoundNewVersion = -1;
constexpr long kFoundNothing = -2;
long FindVersion(const PackageDefinition& definition, ReleaseTrees& trees, size_t t);

// For a PACKAGE_MULTI_VERSION package planned one section per release (oldDirs in the order of
// definition.versions): lists the new version's files (every file some version writes, with its
// new fingerprint), orders the versions so that none is tried before a release whose files all
// pass its check, adds kept entries where an earlier version's check would still accept a later
// release or the new version, puts the update entries that tell releases apart first, and proves
// by simulation that each release is found as itself and the new tree as new. Throws
// DetectionError when two releases cannot be told apart, or a release from the new version.
void PrepareDetection(PackageDefinition& definition, const std::vector<std::string>& oldDirs, const std::string& newDir,
                      const std::vector<std::string>& excludes, uint32_t folderLength,
                      std::vector<std::string>& warnings);

}  // namespace zev

#endif
