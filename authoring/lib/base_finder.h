// Finds the old file that a file the update adds most likely grew from, so that it can be stored as
// a record against that file: a renamed file, or one whose name carries a version
// (libfoo-8.17.2.dll -> libfoo-8.17.3.dll). Names alone decide, with sizes to break ties; whether
// the record pays is the caller's to measure.
#ifndef ZEV_AUTHORING_BASE_FINDER_H
#define ZEV_AUTHORING_BASE_FINDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace zev {

struct BaseCandidate {
    std::string name;  // tree name: relative, '/' separated, UTF-8
    uint64_t size = 0;
};

// A file name (no folder) with its version taken out: lower case, without digits and without the
// characters that join version parts (. - _ + space), the extension left off. "libFoo-8.17.2.dll"
// gives "libfoo".
std::string NameSkeleton(const std::string& fileName);

// The index in oldFiles of the best base for an added file, or -1 when none is alike enough: the
// same extension (case aside), skeletons at most a quarter of the longer one apart in edits, sizes
// within a factor of two. The closest skeleton wins, then a file of the same folder, then the
// closest size.
long FindBase(const std::string& name, uint64_t size, const std::vector<BaseCandidate>& oldFiles);

}  // namespace zev

#endif
