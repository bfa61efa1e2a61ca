#include "authoring/lib/content_index.h"

#include <algorithm>
#include <utility>

namespace zev {

void ContentIndex::Add(long id, ContentSketch sketch)
{
    const uint32_t position = uint32_t(entries_.size());
    for (uint64_t hash : sketch) {
        std::vector<uint32_t>& files = byHash_[hash];
        if (files.size() < kMostFilesAHash) files.push_back(position);
    }
    entries_.push_back({id, std::move(sketch)});
}

std::vector<ContentMatch> ContentIndex::MostAlike(const ContentSketch& sketch,
                                                  const std::function<bool(long id)>& eligible) const
{
    std::unordered_map<uint32_t, uint32_t> shared;  // by position in entries_
    for (uint64_t hash : sketch) {
        auto files = byHash_.find(hash);
        if (files == byHash_.end()) continue;
        for (uint32_t position : files->second) ++shared[position];
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranked;  // (shared, position)
    for (const auto& [position, count] : shared)
        if (eligible(entries_[position].id)) ranked.push_back({count, position});
    const size_t kept = std::min(ranked.size(), kMostCompared);
    std::partial_sort(ranked.begin(), ranked.begin() + long(kept), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<ContentMatch> matches;
    for (size_t i = 0; i < kept; ++i) {
        const Entry& entry = entries_[ranked[i].second];
        matches.push_back({entry.id, Resemblance(sketch, entry.sketch)});
    }
    return matches;
}

}  // namespace zev
