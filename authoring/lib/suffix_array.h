// The suffix array of a byte string: where its suffixes start, in lexicographic order.
#ifndef ZEV_AUTHORING_SUFFIX_ARRAY_H
#define ZEV_AUTHORING_SUFFIX_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev {

// Linear time by induced sorting; memory is the result (4 bytes a byte) plus about an eighth of
// that for working data. Throws std::length_error from 2^31 - 1 bytes on.
std::vector<int32_t> BuildSuffixArray(const uint8_t* data, size_t size);

}  // namespace zev

#endif
