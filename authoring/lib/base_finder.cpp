#include "authoring/lib/base_finder.h"

#include <algorithm>
#include <cmath>
#include <tuple>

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

size_t EditDistance(const std::string& a, const std::string& b)
{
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
    if (longer - std::min(a.size(), b.size()) > allowed) return SIZE_MAX;
    const size_t distance = EditDistance(a, b);
    return distance <= allowed ? distance : SIZE_MAX;
}

}  // namespace

std::string NameSkeleton(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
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
    if (skeleton.empty() || size == 0 || group == byExtension_.end()) return -1;

    long best = -1;
    std::tuple<size_t, bool, double> bestRank;
    auto consider = [&](const Candidate& old, size_t distance) {
        const double ratio = double(std::max(size, old.size)) / double(std::min(size, old.size));
        if (ratio > kLargestSizeRatio) return;
        const auto rank = std::make_tuple(distance, folders_[size_t(old.index)] != folder, std::fabs(std::log(ratio)));
        if (best < 0 || rank < bestRank) {
            best = old.index;
            bestRank = rank;
        }
    };
    auto same = group->second.bySkeleton.find(skeleton);
    if (same != group->second.bySkeleton.end())
        for (const Candidate& old : same->second) consider(old, 0);
    if (best >= 0) return best;
    auto near = group->second.byFolder.find(folder);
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

}  // namespace zev
