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

long FindBase(const std::string& name, uint64_t size, const std::vector<BaseCandidate>& oldFiles)
{
    const std::string fileName = FileNameOf(name);
    const std::string extension = Extension(fileName);
    const std::string skeleton = NameSkeleton(fileName);
    const std::string folder = FolderOf(name);
    if (skeleton.empty() || size == 0) return -1;

    long best = -1;
    std::tuple<size_t, bool, double> bestRank;
    for (size_t i = 0; i < oldFiles.size(); ++i) {
        const BaseCandidate& old = oldFiles[i];
        if (old.size == 0) continue;
        const double ratio = double(std::max(size, old.size)) / double(std::min(size, old.size));
        if (ratio > kLargestSizeRatio) continue;
        const std::string oldFileName = FileNameOf(old.name);
        if (Extension(oldFileName) != extension) continue;
        const std::string oldSkeleton = NameSkeleton(oldFileName);
        const size_t longer = std::max(skeleton.size(), oldSkeleton.size());
        const size_t shorter = std::min(skeleton.size(), oldSkeleton.size());
        if (longer - shorter > longer / kEditShareDivisor) continue;
        const size_t distance = EditDistance(skeleton, oldSkeleton);
        if (distance > longer / kEditShareDivisor) continue;
        const auto rank = std::make_tuple(distance, FolderOf(old.name) != folder, std::fabs(std::log(ratio)));
        if (best < 0 || rank < bestRank) {
            best = long(i);
            bestRank = rank;
        }
    }
    return best;
}

}  // namespace zev
