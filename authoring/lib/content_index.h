// The sketches of many files indexed by their hashes, so that the few most alike a new file are
// found without comparing it with each: a look-up touches at most kMostFilesAHash files for each of
// its hashes and compares at most kMostCompared sketches whole, however many files are indexed.
#ifndef ZEV_AUTHORING_CONTENT_INDEX_H
#define ZEV_AUTHORING_CONTENT_INDEX_H

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "authoring/lib/content_sketch.h"

namespace zev {

struct ContentMatch {
    long id;            // as given to the index
    double resemblance; // Resemblance of the two sketches
};

struct IndexedSketch {
    long id;  // the caller's
    ContentSketch sketch;
};

class ContentIndex {
public:
    // A hash found in more files than this (a header or a licence every file starts with) leads
    // to the first ones indexed only: it tells them apart no better.
    static constexpr size_t kMostFilesAHash = 32;
    static constexpr size_t kMostCompared = 8;

    explicit ContentIndex(std::vector<IndexedSketch> files);

    // The eligible files that share the most hashes with sketch (at most kMostCompared, the most
    // shared first, then in the order they were given), each with its resemblance.
    std::vector<ContentMatch> MostAlike(const ContentSketch& sketch, const std::function<bool(long id)>& eligible) const;

private:
    std::vector<IndexedSketch> files_;
    // (hash, position in files_), sorted: one flat array costs a few bytes a hash where a map of
    // lists would cost several times as much on a tree of thousands of files.
    std::vector<std::pair<uint64_t, uint32_t>> byHash_;
};

}  // namespace zev

#endif
