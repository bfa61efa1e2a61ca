/*
 * Chooses, for each file an update adds, the old file it most likely came from, by name or by
 * content. The constructor files every non-empty old file under its lower-case extension, by name
 * skeleton and by folder. Find tries an equal skeleton anywhere in that group before near
 * skeletons in the same folder. FindBasesByContent reads only the old files some added file could
 * match in kind and size, and ranks what a ContentIndex finds. Results are indices into oldFiles,
 * or -1.
 */
#include "authoring/lib/base_finder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

#include "authoring/lib/content_index.h"
#include "authoring/lib/file_system.h"

namespace zev {

namespace {

// Sizes further apart than this make a record against the other file no better than none.
constexpr double kLargestSizeRatio = 2.0;
// Skeletons may differ by this share of the longer one's length (a renamed product's suffix).
constexpr size_t kEditShareDivisor = 4;

std::string FileNameOf(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string FolderOf(const std::string& name)
{
    const size_t slash = name.rfind('/');
    // A name without a slash lies at the root, whose folder is the empty string, so all root files
    // share one folder key.
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// After the last dot, lower case; empty without one.
std::string Extension(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), Lower);
    return extension;
}

// The result is at least 1, whichever size is larger, and neither size may be zero, which the
// callers ensure. For example, 1000 and 2500 give 2.5, which is past kLargestSizeRatio.
double SizeRatio(uint64_t a, uint64_t b) { return double(std::max(a, b)) / double(std::min(a, b)); }

size_t EditDistance(const std::string& a, const std::string& b)
{
    // This is Levenshtein distance kept in one row: row[j] holds the previous row's value until it
    // is overwritten, and diagonal keeps that row's value at j-1. "libfoo" against "libfo" gives
    // 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// How far apart two skeletons are in edits, or SIZE_MAX when further than a quarter of the longer.
size_t SkeletonDistance(const std::string& a, const std::string& b)
{
    const size_t longer = std::max(a.size(), b.size());
    const size_t allowed = longer / kEditShareDivisor;
    // The length difference is a lower bound on the edit distance, so lengths 12 and 8 (3 edits
    // allowed, 4 apart) fail without the quadratic computation.
    if (longer - std::min(a.size(), b.size()) > allowed) return SIZE_MAX;
    const size_t distance = EditDistance(a, b);
    return distance <= allowed ? distance : SIZE_MAX;
}

}  // namespace

std::string NameSkeleton(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    // Only the last dot ends the stem. A name whose only dot comes first (".profile") keeps it
    // whole, and that dot is then dropped below, giving "profile".
    const std::string stem = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    std::string skeleton;
    for (char c : stem) {
        if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '+' || c == ' ') continue;
        skeleton += Lower(c);
    }
    return skeleton;
}

BaseFinder::BaseFinder(const std::vector<BaseCandidate>& oldFiles)
{
    for (size_t i = 0; i < oldFiles.size(); ++i) {
        const BaseCandidate& old = oldFiles[i];
        // This is pushed for every old file, empty ones too, so folders_ stays indexed like
        // oldFiles.
        folders_.push_back(FolderOf(old.name));
        if (old.size == 0) continue;
        const std::string fileName = FileNameOf(old.name);
        const Candidate candidate = {NameSkeleton(fileName), old.size, long(i)};
        Group& group = byExtension_[Extension(fileName)];
        group.bySkeleton[candidate.skeleton].push_back(candidate);
        group.byFolder[folders_.back()].push_back(candidate);
    }
}

long BaseFinder::Find(const std::string& name, uint64_t size) const
{
    const std::string fileName = FileNameOf(name);
    const std::string skeleton = NameSkeleton(fileName);
    const std::string folder = FolderOf(name);
    auto group = byExtension_.find(Extension(fileName));
    // A name made only of version characters ("1.2.dll" gives "") or an empty file finds no base.
    // The size check also keeps SizeRatio from dividing by zero.
    if (skeleton.empty() || size == 0 || group == byExtension_.end()) return -1;

    long best = -1;
    std::tuple<size_t, bool, double> bestRank;
    auto consider = [&](const Candidate& old, size_t distance) {
        const double ratio = SizeRatio(size, old.size);
        if (ratio > kLargestSizeRatio) return;
        // Tuples compare field by field: fewer edits first, then the same folder (false sorts
        // first), then the smaller |log ratio|. On a full tie the earlier candidate stays, since
        // only a strictly smaller rank replaces it.
        const auto rank = std::make_tuple(distance, folders_[size_t(old.index)] != folder, std::fabs(std::log(ratio)));
        if (best < 0 || rank < bestRank) {
            best = old.index;
            bestRank = rank;
        }
    };
    auto same = group->second.bySkeleton.find(skeleton);
    if (same != group->second.bySkeleton.end())
        for (const Candidate& old : same->second) consider(old, 0);
    // An equal skeleton anywhere beats any near one, and the near search runs only when no equal
    // skeleton passed the size limit.
    if (best >= 0) return best;
    auto near = group->second.byFolder.find(folder);
    // Near skeletons are looked for only in the added file's own folder, and a crowded folder is
    // skipped whole, so a look-up computes at most kMostFuzzyCandidates edit distances.
    if (near == group->second.byFolder.end() || near->second.size() > kMostFuzzyCandidates) return -1;
    for (const Candidate& old : near->second) {
        const size_t distance = SkeletonDistance(skeleton, old.skeleton);
        if (distance != SIZE_MAX) consider(old, distance);
    }
    return best;
}

long FindBase(const std::string& name, uint64_t size, const std::vector<BaseCandidate>& oldFiles)
{
    return BaseFinder(oldFiles).Find(name, size);
}

std::string ContentKind(const uint8_t* head, size_t size, const std::string& name)
{
    const struct { const char* magic; size_t length; const char* kind; } signatures[] = {
        {"MZ", 2, "<pe>"},
        {"\x7f" "ELF", 4, "<elf>"},
        {"PK\x03\x04", 4, "<zip>"},
    };
    for (const auto& signature : signatures)
        if (size >= signature.length && std::memcmp(head, signature.magic, signature.length) == 0) return signature.kind;
    return "." + Extension(FileNameOf(name));
}

namespace {

std::string ContentKindOfFile(const BaseCandidate& file)
{
    uint8_t head[4];
    InputFile input(file.path);
    return ContentKind(head, input.Read(head, sizeof head), file.name);
}

struct Sketched {
    std::string kind;
    ContentSketch sketch;
};

bool WorthReading(const BaseCandidate& file) { return file.size >= kSmallestContentBase && !file.path.empty(); }

}  // namespace

std::vector<long> FindBasesByContent(const std::vector<BaseCandidate>& oldFiles, const std::vector<BaseCandidate>& added)
{
    std::vector<long> bases(added.size(), -1);
    std::vector<Sketched> addedSketches(added.size());
    std::set<std::pair<std::string, uint64_t>> wanted;  // (kind, size) of the added files looked for
    std::set<uint64_t> wantedSizes;
    for (size_t i = 0; i < added.size(); ++i) {
        // A skipped file keeps an empty kind, which the final loop uses to leave its base at -1.
        if (!WorthReading(added[i])) continue;
        addedSketches[i] = {ContentKindOfFile(added[i]), SketchFile(added[i].path)};
        wanted.insert({addedSketches[i].kind, added[i].size});
        wantedSizes.insert(added[i].size);
    }
    if (wanted.empty()) return bases;
    // Whether some added file of the kind (any kind, for an empty one) has a size within the ratio.
    auto sizeWanted = [&](const std::string& kind, uint64_t size) {
        // These are the sizes within kLargestSizeRatio either way: size 1000 accepts 500 to 2000.
        const uint64_t lowest = uint64_t(std::ceil(double(size) / kLargestSizeRatio));
        const uint64_t highest = uint64_t(double(size) * kLargestSizeRatio);
        // An empty kind stands for any kind, which lets a size be tested before the old file is
        // opened.
        if (kind.empty()) {
            auto near = wantedSizes.lower_bound(lowest);
            return near != wantedSizes.end() && *near <= highest;
        }
        auto near = wanted.lower_bound({kind, lowest});
        return near != wanted.end() && near->first == kind && near->second <= highest;
    };

    std::vector<IndexedSketch> oldSketches;
    std::vector<std::string> oldKinds(oldFiles.size());
    for (size_t i = 0; i < oldFiles.size(); ++i) {
        const BaseCandidate& old = oldFiles[i];
        // A file is not opened to learn its kind when no added file of any kind has a size near
        // it.
        if (!WorthReading(old) || !sizeWanted(std::string(), old.size)) continue;
        // oldKinds is filled for every old file read, sketched or not. Files never read keep an
        // empty kind, which no added kind equals, so they are never eligible.
        oldKinds[i] = ContentKindOfFile(old);
        if (sizeWanted(oldKinds[i], old.size)) oldSketches.push_back({long(i), SketchFile(old.path)});
    }
    const ContentIndex index(std::move(oldSketches));

    for (size_t i = 0; i < added.size(); ++i) {
        const Sketched& sketched = addedSketches[i];
        if (sketched.kind.empty()) continue;
        const std::string folder = FolderOf(added[i].name);
        auto eligible = [&](long id) {
            const BaseCandidate& old = oldFiles[size_t(id)];
            return oldKinds[size_t(id)] == sketched.kind && SizeRatio(old.size, added[i].size) <= kLargestSizeRatio;
        };
        std::tuple<double, bool, double, long> bestRank;
        for (const ContentMatch& match : index.MostAlike(sketched.sketch, eligible)) {
            if (match.resemblance < kLeastResemblance) continue;
            const BaseCandidate& old = oldFiles[size_t(match.id)];
            // The resemblance is negated so the most alike sorts first. Putting the index last
            // makes the pick independent of the order in which MostAlike reports matches.
            const auto rank = std::make_tuple(-match.resemblance, FolderOf(old.name) != folder,
                                              std::fabs(std::log(SizeRatio(old.size, added[i].size))), match.id);
            if (bases[i] < 0 || rank < bestRank) {
                bases[i] = match.id;
                bestRank = rank;
            }
        }
    }
    return bases;
}

}  // namespace zev
