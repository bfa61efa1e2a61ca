// Little-endian integers, for tests that forge package fields byte by byte.
#ifndef ZEV_TESTS_LITTLE_ENDIAN_H
#define ZEV_TESTS_LITTLE_ENDIAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev {

inline void PutU8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }

inline void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Overwrites four bytes at `offset`; bytes that would fall past the end are dropped.
inline void PutU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

}  // namespace zev

#endif
