#include "authoring/lib/content_sketch.h"

#include <iterator>

#include "authoring/lib/file_system.h"

namespace zev {

namespace {

constexpr uint64_t SplitMix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A random value for each byte; a window's rolling value is the sum of its bytes' values, each
// shifted by four bits a byte, so a byte has left the 64 bits kSketchWindow bytes later.
struct GearTable {
    uint64_t value[256];
    constexpr GearTable() : value()
    {
        for (unsigned i = 0; i < 256; ++i) value[i] = SplitMix(i);
    }
};
constexpr GearTable kGear;
constexpr unsigned kGearShift = 64 / kSketchWindow;

// The rolling value's low bits hold only the last bytes: mixed, every bit depends on the window.
uint64_t Mix(uint64_t x)
{
    x = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCDull;
    return x ^ (x >> 29);
}

constexpr size_t kReadPiece = 1 << 20;

}  // namespace

void SketchBuilder::Add(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        rolling_ = (rolling_ << kGearShift) + kGear.value[data[i]];
        if (++seen_ < kSketchWindow) continue;
        const uint64_t hash = Mix(rolling_);
        if (hash >= ceiling_) continue;
        if (!smallest_.insert(hash).second) continue;
        if (smallest_.size() > kSketchSize) smallest_.erase(std::prev(smallest_.end()));
        if (smallest_.size() == kSketchSize) ceiling_ = *smallest_.rbegin();
    }
}

ContentSketch SketchBuilder::Finish() const { return ContentSketch(smallest_.begin(), smallest_.end()); }

ContentSketch SketchOf(const uint8_t* data, size_t size)
{
    SketchBuilder builder;
    builder.Add(data, size);
    return builder.Finish();
}

ContentSketch SketchFile(const std::string& path)
{
    InputFile file(path);
    SketchBuilder builder;
    std::vector<uint8_t> piece(kReadPiece);
    while (size_t got = file.Read(piece.data(), piece.size())) builder.Add(piece.data(), got);
    return builder.Finish();
}

double Resemblance(const ContentSketch& a, const ContentSketch& b)
{
    size_t i = 0, j = 0, taken = 0, shared = 0;
    while (taken < kSketchSize && (i < a.size() || j < b.size())) {
        if (j == b.size() || (i < a.size() && a[i] < b[j])) {
            ++i;
        } else if (i == a.size() || b[j] < a[i]) {
            ++j;
        } else {
            ++shared, ++i, ++j;
        }
        ++taken;
    }
    return taken ? double(shared) / double(taken) : 0.0;
}

}  // namespace zev
