#include "authoring/lib/diff_encoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "authoring/lib/memory_streams.h"
#include "package/classic_record.h"

namespace zev {

namespace {

// Record bytes of each way to write a run (header of the operation plus literal bytes).
constexpr uint32_t kCopyCost = 9;          // OP_COPY_RANGE / OP_COPY_BLOCKS
constexpr uint32_t kLiteralRunCost = 5;    // OP_LITERAL_RANGE header
// Shortest run that the hash index finds; the diagonal candidates find shorter ones.
constexpr size_t kSeedLength = 12;
// Inside a match that still reaches this far, no other match is looked for.
constexpr uint32_t kSearchBelow = 64;
// Buckets with more positions than this are searched near the expected position only.
constexpr size_t kBucketScanLimit = 24;
constexpr size_t kRecentDiagonals = 4;
// Positions parsed at once; bounds the working memory of the parse, whatever the file size.
constexpr size_t kParseWindow = size_t(1) << 20;

struct Segment {
    bool copy;
    uint32_t oldOffset;
    uint64_t length;
};

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t SeedHash(const uint8_t* p, unsigned bits)
{
    uint64_t h = Load64(p) * 0x9E3779B97F4A7C15ull ^ uint64_t(Load32(p + 8)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return uint32_t(h >> (64 - bits));
}

// Length of the common prefix of a[0..) and b[0..), at most `limit`.
inline size_t CommonLength(const uint8_t* a, const uint8_t* b, size_t limit)
{
    size_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x = Load64(a + n) ^ Load64(b + n);
        if (x) return n + size_t(__builtin_ctzll(x) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Every seed position of the old file, grouped by hash (ascending positions within a bucket).
class SeedIndex {
public:
    explicit SeedIndex(const Bytes& old)
    {
        if (old.size() < kSeedLength) return;
        count_ = old.size() - kSeedLength + 1;
        // About four positions per bucket keeps the table small without long buckets.
        bits_ = 8;
        while (bits_ < 24 && (size_t(4) << bits_) < count_) ++bits_;
        start_.reset(new uint32_t[(size_t(1) << bits_) + 1]());
        for (size_t i = 0; i < count_; ++i) ++start_[SeedHash(old.data() + i, bits_) + 1];
        for (size_t h = 1; h <= (size_t(1) << bits_); ++h) start_[h] += start_[h - 1];
        positions_.reset(new uint32_t[count_]);
        // Filling from the back with a decreasing cursor keeps each bucket in ascending order.
        std::unique_ptr<uint32_t[]> fill(new uint32_t[size_t(1) << bits_]);
        std::memcpy(fill.get(), start_.get() + 1, sizeof(uint32_t) << bits_);
        for (size_t i = count_; i-- > 0;) positions_[--fill[SeedHash(old.data() + i, bits_)]] = uint32_t(i);
    }

    bool empty() const { return count_ == 0; }
    unsigned bits() const { return bits_; }
    const uint32_t* begin(uint32_t hash) const { return positions_.get() + start_[hash]; }
    const uint32_t* end(uint32_t hash) const { return positions_.get() + start_[hash + 1]; }

private:
    size_t count_ = 0;
    unsigned bits_ = 0;
    std::unique_ptr<uint32_t[]> start_;
    std::unique_ptr<uint32_t[]> positions_;
};

// Finds, position by position, the longest match in the old file that the index and the recent
// match diagonals offer, following a match along its diagonal while it lasts.
class Matcher {
public:
    Matcher(const Bytes& old, const Bytes& fresh) : old_(old), new_(fresh), index_(old) {}

    // Longest match found at position i (positions must be asked in ascending order, each once).
    void At(size_t i, uint32_t& offset, uint64_t& length)
    {
        if (current_.length > 1) {
            current_.offset += 1;
            current_.length -= 1;
        } else {
            current_.length = 0;
        }
        if (current_.length >= kSearchBelow) {
            offset = current_.offset;
            length = current_.length;
            return;
        }
        Search(i);
        offset = current_.offset;
        length = current_.length;
    }

private:
    struct Match {
        uint32_t offset = 0;
        uint64_t length = 0;
    };

    void Consider(size_t i, size_t o)
    {
        if (o >= old_.size()) return;
        if (current_.length > 0 && o == current_.offset) return;
        size_t limit = std::min(old_.size() - o, new_.size() - i);
        if (limit <= current_.length) return;
        // Cheap rejection: a longer match must agree at the byte that would extend the current one.
        if (current_.length > 0 && old_[o + current_.length] != new_[i + current_.length]) return;
        size_t length = CommonLength(old_.data() + o, new_.data() + i, limit);
        if (length > current_.length) {
            current_.offset = uint32_t(o);
            current_.length = length;
        }
    }

    void Search(size_t i)
    {
        const Match before = current_;
        for (size_t k = 0; k < recentCount_; ++k) {
            int64_t o = int64_t(i) + recent_[k];
            if (o >= 0) Consider(i, size_t(o));
        }
        if (!index_.empty() && i + kSeedLength <= new_.size()) {
            const uint32_t hash = SeedHash(new_.data() + i, index_.bits());
            const uint32_t* first = index_.begin(hash);
            const uint32_t* last = index_.end(hash);
            if (size_t(last - first) <= kBucketScanLimit) {
                for (const uint32_t* p = first; p != last; ++p) Consider(i, *p);
            } else {
                // A common seed: look where the file would be if it had only shifted.
                int64_t expected = int64_t(i) + (recentCount_ ? recent_[0] : 0);
                const uint32_t* mid = std::lower_bound(first, last, uint32_t(std::max<int64_t>(0, expected)));
                const uint32_t* from = mid - std::min<ptrdiff_t>(mid - first, kBucketScanLimit / 2);
                const uint32_t* to = from + std::min<ptrdiff_t>(last - from, kBucketScanLimit);
                for (const uint32_t* p = from; p != to; ++p) Consider(i, *p);
            }
        }
        if (current_.length > 0 && (before.length == 0 || current_.offset != before.offset))
            Remember(int64_t(current_.offset) - int64_t(i));
    }

    // Most recently found diagonals first; a diagonal found again moves to the front.
    void Remember(int64_t diagonal)
    {
        size_t k = 0;
        while (k < recentCount_ && recent_[k] != diagonal) ++k;
        if (k == recentCount_) {
            if (recentCount_ < kRecentDiagonals) ++recentCount_;
            k = recentCount_ - 1;
        }
        for (; k > 0; --k) recent_[k] = recent_[k - 1];
        recent_[0] = diagonal;
    }

    const Bytes& old_;
    const Bytes& new_;
    SeedIndex index_;
    Match current_;
    int64_t recent_[kRecentDiagonals] = {};
    size_t recentCount_ = 0;
};

void AppendSegment(std::vector<Segment>& segments, bool copy, uint32_t offset, uint64_t length)
{
    if (!segments.empty()) {
        Segment& last = segments.back();
        if (last.copy == copy && (!copy || uint64_t(last.oldOffset) + last.length == offset)) {
            last.length += length;
            return;
        }
    }
    segments.push_back({copy, offset, length});
}

// Chooses copies and literals for new[begin, end) with the least record size: a backward pass
// over two states (inside a literal run, or not), where a copy from position i may end anywhere
// its match reaches (`maxStep` at most); the cheapest end is found with a monotonic stack.
// Working arrays of one parse window, kept across windows.
struct ParseSpace {
    std::vector<uint32_t> offsets, lengths, inLiteral, afterCopy, copyEnd, stack;
};

void ParseWindow(Matcher& matcher, size_t begin, size_t end, uint64_t maxStep, uint32_t operationCost,
                 ParseSpace& space, std::vector<Segment>& segments)
{
    // Each operation costs its record bytes plus what the caller says an operation is worth.
    const uint32_t copyCost = kCopyCost + operationCost;
    const uint32_t literalRunCost = kLiteralRunCost + operationCost;
    const size_t m = end - begin;
    std::vector<uint32_t>& offsets = space.offsets;
    std::vector<uint32_t>& lengths = space.lengths;
    offsets.resize(m);
    lengths.resize(m);
    for (size_t i = 0; i < m; ++i) {
        uint32_t offset;
        uint64_t length;
        matcher.At(begin + i, offset, length);
        offsets[i] = offset;
        lengths[i] = uint32_t(std::min<uint64_t>({length, uint64_t(m - i), maxStep}));
    }

    constexpr uint32_t kInfinite = std::numeric_limits<uint32_t>::max() / 2;
    std::vector<uint32_t>& inLiteral = space.inLiteral;
    std::vector<uint32_t>& afterCopy = space.afterCopy;
    std::vector<uint32_t>& copyEnd = space.copyEnd;
    inLiteral.resize(m + 1);
    afterCopy.resize(m + 1);
    copyEnd.resize(m);
    inLiteral[m] = afterCopy[m] = 0;
    // Stack of positions j > i that may hold the least afterCopy[] of a range [i+1, r]:
    // positions decrease and values increase towards the back.
    std::vector<uint32_t>& stack = space.stack;
    stack.clear();
    for (size_t i = m; i-- > 0;) {
        const uint32_t next = uint32_t(i + 1);
        while (!stack.empty() && afterCopy[stack.back()] >= afterCopy[next]) stack.pop_back();
        stack.push_back(next);

        uint32_t copy = kInfinite;
        if (lengths[i] > 0) {
            const uint32_t reach = uint32_t(i + lengths[i]);
            // First stack entry (from the front) whose position is within reach: the stack's
            // positions decrease from the front, so it is the farthest one and the cheapest.
            auto it = std::partition_point(stack.begin(), stack.end(), [reach](uint32_t j) { return j > reach; });
            if (it != stack.end()) {
                copy = copyCost + afterCopy[*it];
                copyEnd[i] = *it;
            }
        }
        const uint32_t literal = 1 + inLiteral[i + 1];
        inLiteral[i] = std::min(literal, copy);
        afterCopy[i] = std::min(literalRunCost + literal, copy);
    }

    bool literalOpen = false;
    size_t i = 0;
    while (i < m) {
        const uint32_t literal = (literalOpen ? 0 : literalRunCost) + 1 + inLiteral[i + 1];
        const uint32_t best = literalOpen ? inLiteral[i] : afterCopy[i];
        // A copy only where it is strictly cheaper than the literal bytes it replaces.
        if (lengths[i] > 0 && literal > best) {
            const size_t length = copyEnd[i] - i;
            AppendSegment(segments, true, offsets[i], length);
            i += length;
            literalOpen = false;
        } else {
            AppendSegment(segments, false, 0, 1);
            ++i;
            literalOpen = true;
        }
    }
}

// The package code writes into a vector sink, which fails only when memory runs out.
void Put(ByteSink* out, uint8_t opcode, uint64_t oldOffset, uint64_t amount)
{
    ClassicOperation operation = {opcode, uint32_t(oldOffset), uint32_t(amount)};
    if (EncodeClassicOperation(out, &operation) != RESULT_OK) throw std::bad_alloc();
}

void PutBytes(ByteSink* out, const uint8_t* data, uint64_t size)
{
    if (!SinkWrite(out, data, uint32_t(size))) throw std::bad_alloc();
}

void PutCopy(ByteSink* out, uint32_t blockSize, uint64_t offset, uint64_t length)
{
    const uint64_t blocks = length / blockSize;
    const uint64_t rest = length % blockSize;
    if (blocks == 1) Put(out, OP_COPY_BLOCK, offset, 0);
    else if (blocks > 1) Put(out, OP_COPY_BLOCKS, offset, blocks);
    if (rest) Put(out, OP_COPY_RANGE, offset + blocks * blockSize, rest);
}

void PutLiteral(ByteSink* out, uint32_t blockSize, const uint8_t* data, uint64_t length)
{
    const uint64_t blocks = length / blockSize;
    const uint64_t rest = length % blockSize;
    if (blocks == 1) Put(out, OP_LITERAL_BLOCK, 0, 0);
    else if (blocks > 1) Put(out, OP_LITERAL_BLOCKS, 0, blocks);
    PutBytes(out, data, blocks * blockSize);
    if (rest) {
        Put(out, OP_LITERAL_RANGE, 0, rest);
        PutBytes(out, data + blocks * blockSize, rest);
    }
}

}  // namespace

Bytes EncodeDiff(const Bytes& oldData, const Bytes& newData, const EncodeOptions& options)
{
    if (oldData.size() >= FILE_POSITION_LIMIT || newData.size() >= FILE_POSITION_LIMIT)
        throw std::length_error("files of 2 GiB or more cannot be described by a difference record");
    if (options.blockSize > kMaxBlockSize) throw std::invalid_argument("block size too large");
    if (options.operationCost > kMaxOperationCost) throw std::invalid_argument("operation cost too large");

    const uint64_t maxStep = options.blockSize ? options.blockSize : kMaxAutoBlockSize;
    std::vector<Segment> segments;
    {
        Matcher matcher(oldData, newData);
        ParseSpace space;
        for (size_t begin = 0; begin < newData.size(); begin += kParseWindow)
            ParseWindow(matcher, begin, std::min(newData.size(), begin + kParseWindow), maxStep,
                        options.operationCost, space, segments);
    }

    uint32_t blockSize = options.blockSize;
    if (!blockSize) {
        uint64_t longest = 1;
        for (const Segment& s : segments) longest = std::max(longest, s.length);
        blockSize = uint32_t(std::min<uint64_t>(longest, kMaxAutoBlockSize));
    }

    Bytes out;
    VectorSink sink;
    VectorSinkInit(&sink, &out);
    if (EncodeClassicRecordHeader(&sink.sink, blockSize, DIFF_MAX_VERSION, DIFF_MAGIC) != RESULT_OK)
        throw std::bad_alloc();
    uint64_t position = 0;
    for (const Segment& s : segments) {
        if (s.copy) PutCopy(&sink.sink, blockSize, s.oldOffset, s.length);
        else PutLiteral(&sink.sink, blockSize, newData.data() + position, s.length);
        position += s.length;
    }
    Put(&sink.sink, OP_END, 0, 0);
    return out;
}

}  // namespace zev
