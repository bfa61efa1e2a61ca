// The sketches of many files indexed by their hashes, so that the few most alike a new file are
// found without comparing it with each: a look-up touches at most kMostFilesAHash files for each of
// its hashes and compares at most kMostCompared sketches whole, however many files are indexed.
#ifndef ZEV_AUTHORING_CONTENT_INDEX_H
#define ZEV_AUTHORING_CONTENT_INDEX_H

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "authoring/lib/content_sketch.h"

namespace zev {

struct ContentMatch {
    long id;            // as given to Add
    double resemblance; // Resemblance of the two sketches
};

class ContentIndex {
public:
    // A hash found in more files than this (a header or a licence every file starts with) leads
    // to the first ones indexed only: it tells them apart no better.
    static constexpr size_t kMostFilesAHash = 32;
    static constexpr size_t kMostCompared = 8;

    void Add(long id, ContentSketch sketch);

    // The eligible files that share the most hashes with sketch (at most kMostCompared, the most
    // shared first, then in the order they were added), each with its resemblance.
    std::vector<ContentMatch> MostAlike(const ContentSketch& sketch, const std::function<bool(long id)>& eligible) const;

private:
    struct Entry {
        long id;
        ContentSketch sketch;
    };
    std::vector<Entry> entries_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> byHash_;  // positions in entries_
};

}  // namespace zev

#endif
