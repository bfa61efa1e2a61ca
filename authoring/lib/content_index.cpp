/*
 * Indexes files by their sketch hashes and finds, for a new sketch, the eligible files sharing
 * most hashes with it. Every sketch becomes (hash, position) pairs sorted by hash, so MostAlike
 * binary-searches each hash and counts hits per file, then scores only the top-ranked with
 * Resemblance.
 */
#include "authoring/lib/content_index.h"

#include <algorithm>
#include <unordered_map>

namespace zev {

ContentIndex::ContentIndex(std::vector<IndexedSketch> files) : files_(std::move(files))
{
    for (uint32_t position = 0; position < files_.size(); ++position)
        for (uint64_t hash : files_[position].sketch) byHash_.push_back({hash, position});
    std::sort(byHash_.begin(), byHash_.end());
    size_t kept = 0, sameHash = 0;
    for (size_t i = 0; i < byHash_.size(); ++i) {
        sameHash = i > 0 && byHash_[i].first == byHash_[i - 1].first ? sameHash + 1 : 0;
        // Sorted pairs put a hash's files in position order, so a hash in more than
        // kMostFilesAHash files keeps its earliest ones: with a limit of 2, positions 0, 3, 7 keep
        // 0 and 3.
        if (sameHash < kMostFilesAHash) byHash_[kept++] = byHash_[i];
    }
    byHash_.resize(kept);
}

std::vector<ContentMatch> ContentIndex::MostAlike(const ContentSketch& sketch,
                                                  const std::function<bool(long id)>& eligible) const
{
    std::unordered_map<uint32_t, uint32_t> shared;  // by position in files_
    for (uint64_t hash : sketch) {
        auto file = std::lower_bound(byHash_.begin(), byHash_.end(), std::make_pair(hash, uint32_t(0)));
        for (; file != byHash_.end() && file->first == hash; ++file) ++shared[file->second];
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranked;  // (shared, position)
    for (const auto& [position, count] : shared)
        if (eligible(files_[position].id)) ranked.push_back({count, position});
    const size_t kept = std::min(ranked.size(), kMostCompared);
    // Ties go to the earlier position, so the cut at kMostCompared doesn't depend on the hash
    // map's iteration order.
    std::partial_sort(ranked.begin(), ranked.begin() + long(kept), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<ContentMatch> matches;
    for (size_t i = 0; i < kept; ++i) {
        const IndexedSketch& file = files_[ranked[i].second];
        matches.push_back({file.id, Resemblance(sketch, file.sketch)});
    }
    return matches;
}

}  // namespace zev
