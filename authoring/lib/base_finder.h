// Finds the old file that a file the update adds most likely grew from, so that it can be stored as
// a record against that file: a renamed file, or one whose name carries a version
// (libfoo-8.17.2.dll -> libfoo-8.17.3.dll). Names alone decide, with sizes to break ties; whether
// the record pays is the caller's to measure.
#ifndef ZEV_AUTHORING_BASE_FINDER_H
#define ZEV_AUTHORING_BASE_FINDER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zev {

struct BaseCandidate {
    std::string name;  // tree name: relative, '/' separated, UTF-8
    uint64_t size = 0; // 0: never a base
};

// A file name (no folder) with its version taken out: lower case, without digits and without the
// characters that join version parts (. - _ + space), the extension left off. "libFoo-8.17.2.dll"
// gives "libfoo".
std::string NameSkeleton(const std::string& fileName);

// The old files indexed once for every added file's look-up.
class BaseFinder {
public:
    explicit BaseFinder(const std::vector<BaseCandidate>& oldFiles);

    // The index in oldFiles of the best base for an added file, or -1 when none is alike enough:
    // the same extension (case aside), sizes within a factor of two, and the same skeleton or,
    // failing one anywhere, a skeleton at most a quarter of the longer one apart in edits in the
    // same folder (a folder of more than kMostFuzzyCandidates such files is left out: the look-up
    // stays short for trees of any size). The closest skeleton wins, then a file of the same
    // folder, then the closest size.
    long Find(const std::string& name, uint64_t size) const;

    static const size_t kMostFuzzyCandidates = 256;

private:
    struct Candidate {
        std::string skeleton;
        uint64_t size;
        long index;
    };
    struct Group {  // the old files of one extension
        std::map<std::string, std::vector<Candidate>> bySkeleton;
        std::map<std::string, std::vector<Candidate>> byFolder;
    };
    std::map<std::string, Group> byExtension_;
    std::vector<std::string> folders_;  // by index in oldFiles
};

// One look-up without keeping the index: BaseFinder(oldFiles).Find(name, size).
long FindBase(const std::string& name, uint64_t size, const std::vector<BaseCandidate>& oldFiles);

}  // namespace zev

#endif
