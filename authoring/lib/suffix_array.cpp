#include "authoring/lib/suffix_array.h"

#include <stdexcept>

namespace zev {
namespace {

// The bytes with a terminator below every byte appended: symbols 0 .. 256.
struct ByteText {
    const uint8_t* data;
    int32_t size;
    int32_t operator()(int32_t i) const { return i < size ? data[i] + 1 : 0; }
};

// A reduced problem: symbols 0 .. K-1, the last one the only 0.
struct NameText {
    const int32_t* names;
    int32_t operator()(int32_t i) const { return names[i]; }
};

// Suffix types: S when a suffix is smaller than the one after it, L otherwise.
class Types {
public:
    explicit Types(int32_t n) : bits_((size_t)n / 8 + 1, 0) {}
    bool IsS(int32_t i) const { return (bits_[(size_t)i >> 3] >> (i & 7)) & 1; }
    void SetS(int32_t i) { bits_[(size_t)i >> 3] |= (uint8_t)(1u << (i & 7)); }
    // The leftmost S of a run of them: where the reduced problem's substrings start.
    bool IsLms(int32_t i) const { return i > 0 && IsS(i) && !IsS(i - 1); }

private:
    std::vector<uint8_t> bits_;
};

template <typename Text>
void Buckets(const Text& s, int32_t n, int32_t k, std::vector<int32_t>& bucket, bool ends)
{
    bucket.assign((size_t)k, 0);
    for (int32_t i = 0; i < n; ++i) ++bucket[(size_t)s(i)];
    int32_t sum = 0;
    for (int32_t c = 0; c < k; ++c) {
        sum += bucket[(size_t)c];
        bucket[(size_t)c] = ends ? sum : sum - bucket[(size_t)c];
    }
}

template <typename Text>
void Induce(const Text& s, const Types& types, int32_t* sa, int32_t n, int32_t k, std::vector<int32_t>& bucket)
{
    Buckets(s, n, k, bucket, false);
    for (int32_t i = 0; i < n; ++i) {
        int32_t j = sa[i] - 1;
        if (j >= 0 && !types.IsS(j)) sa[bucket[(size_t)s(j)]++] = j;
    }
    Buckets(s, n, k, bucket, true);
    for (int32_t i = n - 1; i >= 0; --i) {
        int32_t j = sa[i] - 1;
        if (j >= 0 && types.IsS(j)) sa[--bucket[(size_t)s(j)]] = j;
    }
}

template <typename Text>
bool SameSubstring(const Text& s, const Types& types, int32_t a, int32_t b)
{
    // The unique terminator ends every comparison before either side runs out.
    for (int32_t d = 0;; ++d) {
        if (s(a + d) != s(b + d) || types.IsS(a + d) != types.IsS(b + d)) return false;
        if (d > 0 && (types.IsLms(a + d) || types.IsLms(b + d))) return true;
    }
}

// Sorts the suffixes of s[0 .. n), whose last symbol is the unique smallest, into sa.
template <typename Text>
void SortSuffixes(const Text& s, int32_t* sa, int32_t n, int32_t k)
{
    Types types(n);
    types.SetS(n - 1);
    for (int32_t i = n - 2; i >= 0; --i) {
        if (s(i) < s(i + 1) || (s(i) == s(i + 1) && types.IsS(i + 1))) types.SetS(i);
    }

    // Sort the substrings that start at each leftmost S and name them by rank.
    std::vector<int32_t> bucket;
    Buckets(s, n, k, bucket, true);
    for (int32_t i = 0; i < n; ++i) sa[i] = -1;
    for (int32_t i = 1; i < n; ++i) {
        if (types.IsLms(i)) sa[--bucket[(size_t)s(i)]] = i;
    }
    Induce(s, types, sa, n, k, bucket);
    int32_t n1 = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (types.IsLms(sa[i])) sa[n1++] = sa[i];
    }
    for (int32_t i = n1; i < n; ++i) sa[i] = -1;
    int32_t names = 0;
    int32_t previous = -1;
    for (int32_t i = 0; i < n1; ++i) {
        int32_t position = sa[i];
        if (previous < 0 || !SameSubstring(s, types, position, previous)) {
            ++names;
            previous = position;
        }
        // Leftmost S positions are at least two apart, so halving keeps them apart.
        sa[n1 + position / 2] = names - 1;
    }
    for (int32_t i = n - 1, j = n - 1; i >= n1; --i) {
        if (sa[i] >= 0) sa[j--] = sa[i];
    }

    // Order the reduced string's suffixes, recursing while names repeat.
    int32_t* reduced = sa + n - n1;
    if (names < n1) {
        SortSuffixes(NameText{reduced}, sa, n1, names);
    } else {
        for (int32_t i = 0; i < n1; ++i) sa[reduced[i]] = i;
    }

    // Put the sorted leftmost S suffixes at their buckets' ends and induce the rest from them.
    Buckets(s, n, k, bucket, true);
    for (int32_t i = 1, j = 0; i < n; ++i) {
        if (types.IsLms(i)) reduced[j++] = i;
    }
    for (int32_t i = 0; i < n1; ++i) sa[i] = reduced[sa[i]];
    for (int32_t i = n1; i < n; ++i) sa[i] = -1;
    for (int32_t i = n1 - 1; i >= 0; --i) {
        int32_t j = sa[i];
        sa[i] = -1;
        sa[--bucket[(size_t)s(j)]] = j;
    }
    Induce(s, types, sa, n, k, bucket);
}

}  // namespace

std::vector<int32_t> BuildSuffixArray(const uint8_t* data, size_t size)
{
    if (size >= 0x7FFFFFFFu) throw std::length_error("too large to index");
    int32_t n = (int32_t)size;
    std::vector<int32_t> sa((size_t)n + 1);
    SortSuffixes(ByteText{data, n}, sa.data(), n + 1, 257);
    // The terminator's suffix sorts first.
    sa.erase(sa.begin());
    return sa;
}

}  // namespace zev
