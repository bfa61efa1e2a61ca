// Finds the old file that a file the update adds most likely grew from, so that it can be stored as
// a record against that file: a renamed file, or one whose name carries a version
// (libfoo-8.17.2.dll -> libfoo-8.17.3.dll). Names decide first, with sizes to break ties; a file
// whose name finds no base is looked for by its content among the old files of its kind, which
// finds a rename to an unrelated name. Whether the record pays is the caller's to measure.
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
    std::string path;  // where its content is read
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

// What a file is for comparing contents: "<pe>", "<elf>" or "<zip>" when its first bytes say so
// (an executable renamed from .dll to .exe or .node, a zip under any name), else its extension
// after a dot (".js"; "." for none).
std::string ContentKind(const uint8_t* head, size_t size, const std::string& name);

// Files smaller than this are not worth reading for a base: a record against one saves little.
constexpr uint64_t kSmallestContentBase = 512;
// Less than this share of windows in common and a record against the file hardly beats none.
constexpr double kLeastResemblance = 0.125;

// For each added file, the index in oldFiles of the old file of the same kind, sizes within a
// factor of two, whose content is most alike (then one in the same folder, then the closest size),
// or -1 when none shares kLeastResemblance of it. Each file is read once, and only the old files
// that some added file could match.
std::vector<long> FindBasesByContent(const std::vector<BaseCandidate>& oldFiles, const std::vector<BaseCandidate>& added);

}  // namespace zev

#endif
