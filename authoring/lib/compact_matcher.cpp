#include "authoring/lib/compact_matcher.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "authoring/lib/suffix_array.h"

namespace zev {
namespace {

void IndexPairs(CompactOldIndex* old)
{
    old->pairFirst.assign(1u << 16, 0);
    old->pairEnd.assign(1u << 16, 0);
    for (int64_t i = 0; i < old->size; ++i) {
        int32_t start = old->sorted[i];
        if (start + 1 >= old->size) continue;
        uint32_t pair = uint32_t(old->data[start]) << 8 | old->data[start + 1];
        if (old->pairEnd[pair] == 0) old->pairFirst[pair] = int32_t(i);
        old->pairEnd[pair] = int32_t(i + 1);
    }
}

int64_t CommonLength(const uint8_t* a, int64_t aSize, const uint8_t* b, int64_t bSize, int64_t from)
{
    int64_t limit = std::min(aSize, bSize);
    int64_t i = from;
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

// The longest prefix of target that occurs in the old file, by binary search over its sorted
// suffixes; the shorter of the two bounds' common lengths is known to be shared by all between.
int64_t LongestMatch(const CompactOldIndex& old, const uint8_t* target, int64_t targetSize, int64_t* position)
{
    int64_t lo = 0;
    int64_t hi = old.size - 1;
    if (targetSize >= 2) {
        uint32_t pair = uint32_t(target[0]) << 8 | target[1];
        // Without a suffix that starts with the pair, no match is longer than a byte: search all.
        if (old.pairEnd[pair] != 0) {
            lo = old.pairFirst[pair];
            hi = old.pairEnd[pair] - 1;
        }
    }
    auto common = [&](int64_t index, int64_t from) {
        int32_t start = old.sorted[index];
        return CommonLength(old.data + start, old.size - start, target, targetSize, from);
    };
    int64_t loCommon = common(lo, 0);
    int64_t hiCommon = common(hi, 0);
    while (hi - lo > 1) {
        int64_t mid = lo + (hi - lo) / 2;
        int32_t start = old.sorted[mid];
        int64_t length = common(mid, std::min(loCommon, hiCommon));
        bool oldEnded = length == old.size - start;
        bool below = !oldEnded && length < targetSize ? old.data[start + length] < target[length] : oldEnded;
        if (below) {
            lo = mid;
            loCommon = length;
        } else {
            hi = mid;
            hiCommon = length;
        }
    }
    bool useLo = loCommon >= hiCommon;
    *position = useLo ? lo : hi;
    return useLo ? loCommon : hiCommon;
}

// How many suffixes on each side of the one the search found are looked at for a nearer start.
constexpr int64_t kNearbySuffixes = 64;

// Of the suffixes next to sorted index `index` that share its `length` bytes with target, the one
// that starts nearest to `expected`.
int64_t NearestMatch(const CompactOldIndex& old, const uint8_t* target, int64_t index, int64_t length, int64_t expected)
{
    int64_t best = old.sorted[index];
    if (length == 0) return best;
    auto shares = [&](int64_t i) {
        int32_t start = old.sorted[i];
        return old.size - start >= length && std::memcmp(old.data + start, target, (size_t)length) == 0;
    };
    auto consider = [&](int64_t i) {
        int64_t start = old.sorted[i];
        if (std::llabs(start - expected) < std::llabs(best - expected)) best = start;
    };
    for (int64_t i = index - 1, n = 0; i >= 0 && n < kNearbySuffixes && shares(i); --i, ++n) consider(i);
    for (int64_t i = index + 1, n = 0; i < old.size && n < kNearbySuffixes && shares(i); ++i, ++n) consider(i);
    return best;
}

// The scan over one piece of the new file. A match is extended forwards from the last match and
// backwards from the next one as far as more than half of the bytes agree, which is what lets a
// span of shifted code stay one match with a sparse difference.
class PieceScanner {
public:
    PieceScanner(const CompactOldIndex& old, const uint8_t* data, int64_t size, const CompactScanRule& rule,
                 CompactLongestMatch* memo, std::vector<CompactCommand>* out)
        : old_(old), new_(data), size_(size), rule_(rule), memo_(memo), out_(out)
    {
    }

    void Run()
    {
        int64_t scan = 0, length = 0, index = 0;
        while (scan < size_) {
            int64_t oldScore = 0;
            int64_t scored = scan += length;
            for (; scan < size_; ++scan) {
                length = Longest(scan, &index);
                for (; scored < scan + length; ++scored) oldScore += Agrees(scored + lastOffset_, scored);
                // Stop at a match the last alignment does not already give, or gives much worse.
                if ((length == oldScore && length != 0) || length > oldScore + rule_.switchMargin) break;
                oldScore -= Agrees(scan + lastOffset_, scan);
            }
            if (length != oldScore || scan == size_) Emit(scan, PositionOf(scan, index, length));
        }
    }

private:
    // Where a match taken at scan starts in the old file: of the suffixes as long as the one the
    // search found (sorted index `index`), the nearest to where the current alignment would read,
    // so that the jump to it costs less.
    int64_t PositionOf(int64_t scan, int64_t index, int64_t length) const
    {
        if (old_.size == 0) return 0;
        if (scan >= size_) return old_.sorted[index];
        return NearestMatch(old_, new_ + scan, index, length, scan + lastOffset_);
    }

    // The length of the longest old match at scan; index is its suffix's place in the sorted order.
    int64_t Longest(int64_t scan, int64_t* index) const
    {
        *index = 0;
        if (old_.size == 0) return 0;
        if (memo_ == nullptr) return LongestMatch(old_, new_ + scan, size_ - scan, index);
        CompactLongestMatch& known = memo_[scan];
        if (known.length < 0) {
            known.length = (int32_t)LongestMatch(old_, new_ + scan, size_ - scan, index);
            known.position = (int32_t)*index;
        }
        *index = known.position;
        return known.length;
    }

    // What an alignment over `length` bytes, `agree` of them equal, is worth by the rule.
    int64_t Score(int64_t agree, int64_t length) const { return agree * (rule_.agreeGain + 1) - length; }

    int64_t Agrees(int64_t oldAt, int64_t newAt) const
    {
        return oldAt >= 0 && oldAt < old_.size && old_.data[oldAt] == new_[newAt] ? 1 : 0;
    }

    int64_t ForwardLength(int64_t scan) const
    {
        int64_t agree = 0, best = 0, length = 0;
        for (int64_t i = 0; lastScan_ + i < scan && lastPosition_ + i < old_.size;) {
            agree += old_.data[lastPosition_ + i] == new_[lastScan_ + i];
            ++i;
            if (Score(agree, i) > Score(best, length)) {
                best = agree;
                length = i;
            }
        }
        return length;
    }

    int64_t BackwardLength(int64_t scan, int64_t position) const
    {
        if (scan >= size_) return 0;
        int64_t agree = 0, best = 0, length = 0;
        for (int64_t i = 1; scan >= lastScan_ + i && position >= i; ++i) {
            agree += old_.data[position - i] == new_[scan - i];
            if (Score(agree, i) > Score(best, length)) {
                best = agree;
                length = i;
            }
        }
        return length;
    }

    void Emit(int64_t scan, int64_t position)
    {
        int64_t forward = ForwardLength(scan);
        int64_t backward = BackwardLength(scan, position);
        if (lastScan_ + forward > scan - backward) {
            // The two extensions overlap: split where the bytes agree best.
            int64_t overlap = lastScan_ + forward - (scan - backward);
            int64_t score = 0, best = 0, split = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                score += new_[lastScan_ + forward - overlap + i] == old_.data[lastPosition_ + forward - overlap + i];
                score -= new_[scan - backward + i] == old_.data[position - backward + i];
                if (score > best) {
                    best = score;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }
        int64_t literal = (scan - backward) - (lastScan_ + forward);
        if (forward + literal > 0) {
            out_->push_back({(uint32_t)lastPosition_, (uint32_t)forward, (uint32_t)literal});
        }
        lastScan_ = scan - backward;
        lastPosition_ = position - backward;
        lastOffset_ = position - scan;
    }

    const CompactOldIndex& old_;
    const uint8_t* new_;
    int64_t size_;
    CompactScanRule rule_;
    CompactLongestMatch* memo_;  // this piece's entries, or null
    std::vector<CompactCommand>* out_;
    int64_t lastScan_ = 0;
    int64_t lastPosition_ = 0;
    int64_t lastOffset_ = 0;
};

}  // namespace

CompactOldIndex::CompactOldIndex(const Bytes& oldData)
    : data(oldData.data()), size((int64_t)oldData.size()), sorted(BuildSuffixArray(oldData.data(), oldData.size()))
{
    IndexPairs(this);
}

void FindCompactCommands(const CompactOldIndex& old, const Bytes& newData, unsigned threads, uint32_t pieceSize,
                         const CompactScanRule& rule,
                         const std::function<void(const std::vector<CompactCommand>&)>& consume,
                         std::vector<CompactLongestMatch>* memo)
{
    if (memo != nullptr && memo->size() != newData.size()) throw std::logic_error("a memo of another size");
    // Workers scan the pieces in turn; this thread hands each to consume in order as soon as it
    // and all before it are done, so that coding goes on while later pieces are still scanned.
    size_t pieces = (newData.size() + pieceSize - 1) / pieceSize;
    std::vector<std::vector<CompactCommand>> found(pieces);
    std::vector<bool> done(pieces, false);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    auto work = [&]() {
        for (size_t piece = next++; piece < pieces && !stop; piece = next++) {
            std::vector<CompactCommand> commands;
            try {
                size_t start = piece * pieceSize;
                size_t size = std::min<size_t>(pieceSize, newData.size() - start);
                CompactLongestMatch* pieceMemo = memo != nullptr ? memo->data() + start : nullptr;
                PieceScanner(old, newData.data() + start, (int64_t)size, rule, pieceMemo, &commands).Run();
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            std::lock_guard<std::mutex> lock(mutex);
            found[piece] = std::move(commands);
            done[piece] = true;
            finished.notify_all();
        }
    };
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads && i < pieces; ++i) workers.emplace_back(work);
    try {
        for (size_t piece = 0; piece < pieces; ++piece) {
            std::vector<CompactCommand> commands;
            {
                std::unique_lock<std::mutex> lock(mutex);
                finished.wait(lock, [&] { return done[piece] || failure; });
                if (failure) break;
                commands = std::move(found[piece]);
            }
            consume(commands);
        }
    } catch (...) {
        stop = true;
        for (std::thread& worker : workers) worker.join();
        throw;
    }
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

std::vector<CompactCommand> FindCompactCommands(const Bytes& oldData, const Bytes& newData, unsigned threads,
                                                uint32_t pieceSize)
{
    std::vector<CompactCommand> all;
    auto keep = [&](const std::vector<CompactCommand>& piece) { all.insert(all.end(), piece.begin(), piece.end()); };
    FindCompactCommands(CompactOldIndex(oldData), newData, threads, pieceSize, kCompactScanRule, keep);
    return all;
}

}  // namespace zev
