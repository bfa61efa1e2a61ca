#include "authoring/lib/lazy_repeat_parser.h"

#include "package/produced_window.h"

namespace zev {
namespace {

// Eighths of a bit: what a literal byte is reckoned to cost. More than the 5 to 6 bits a literal of
// changed code costs: with the rough command prices below, 7 made the smallest records (of 4 to 10).
constexpr int64_t kLiteralCost = 7 * 8;
// A repeat this long is taken at once, without looking a byte further.
constexpr uint32_t kLongEnough = 32;

}  // namespace

LazyRepeatParser::LazyRepeatParser(const Bytes& data, int chainLimit) : finder_(data, chainLimit) {}

RepeatCandidate LazyRepeatParser::Best(size_t position, size_t end)
{
    RepeatCandidate best{0, 0};
    for (uint32_t distance : recent_) {
        RepeatCandidate found{finder_.LengthAt(position, distance, end), distance};
        if (Gain(found) > Gain(best)) best = found;
    }
    finder_.Find(position, end, &found_);
    for (const RepeatCandidate& found : found_)
        if (Gain(found) > Gain(best)) best = found;
    return best;
}

// Eighths of a bit a candidate saves over literals, by a rough price of its command.
int64_t LazyRepeatParser::Gain(const RepeatCandidate& candidate) const
{
    if (candidate.length == 0) return 0;
    int64_t cost = (13 + BitLength(candidate.distance)) * 8;
    for (uint32_t i = 0; i < COMPACT_RECENT_DISTANCES; ++i)
        if (recent_[i] == candidate.distance) cost = (6 + 2 * i) * 8;
    cost += BitLength(candidate.length) * 8;
    return int64_t(candidate.length) * kLiteralCost - cost;
}

std::vector<Repeat> LazyRepeatParser::Parse(size_t begin, size_t end)
{
    std::vector<Repeat> repeats;
    size_t position = begin;
    while (position < end) {
        RepeatCandidate best = Best(position, end);
        // One byte later may start a better repeat: the byte goes out as a literal instead.
        while (Gain(best) > 0 && best.length < kLongEnough && position + 1 < end) {
            RepeatCandidate next = Best(position + 1, end);
            if (Gain(next) <= Gain(best) + kLiteralCost) break;
            best = next;
            ++position;
        }
        if (Gain(best) <= 0) {
            ++position;
            continue;
        }
        repeats.push_back({position, best.length, best.distance});
        TakeDistance(recent_, DistanceNumber(recent_, best.distance));
        position += best.length;
    }
    return repeats;
}

}  // namespace zev
