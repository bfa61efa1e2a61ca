// A small sample of a file's content that tells how alike two files are without comparing them: the
// kSketchSize smallest hashes of its 16-byte windows. Which windows are kept depends on their bytes
// alone, not on where they are, so a change or an insertion moves only the hashes of the windows it
// touches, and two files that share most of their windows share most of their sketch.
#ifndef ZEV_AUTHORING_CONTENT_SKETCH_H
#define ZEV_AUTHORING_CONTENT_SKETCH_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zev {

constexpr size_t kSketchSize = 256;
constexpr size_t kSketchWindow = 16;

// Ascending, distinct; all of a file's window hashes when it has fewer than kSketchSize.
using ContentSketch = std::vector<uint64_t>;

// Takes a file's bytes in pieces of any size.
class SketchBuilder {
public:
    void Add(const uint8_t* data, size_t size);
    ContentSketch Finish() const;

private:
    uint64_t rolling_ = 0;
    uint64_t seen_ = 0;  // bytes so far: no window before the first kSketchWindow
    std::set<uint64_t> smallest_;
    uint64_t ceiling_ = UINT64_MAX;  // the largest kept once kSketchSize are: only a smaller hash enters
};

ContentSketch SketchOf(const uint8_t* data, size_t size);
ContentSketch SketchFile(const std::string& path);

// The share of their windows two files have in common (0 to 1), estimated from the kSketchSize
// smallest hashes of both together: how many of those are in both sketches.
double Resemblance(const ContentSketch& a, const ContentSketch& b);

}  // namespace zev

#endif
