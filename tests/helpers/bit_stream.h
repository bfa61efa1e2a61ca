// Bit streams for tests of records that read the old file at every bit offset: bytes with bits put
// in, as a field grown in compiler bitcode moves everything after it.
#ifndef ZEV_TESTS_BIT_STREAM_H
#define ZEV_TESTS_BIT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zevtest {

// The two ways compiler bitcode starts: bare, and in its wrapper.
constexpr uint8_t kBareBitcode[4] = {'B', 'C', 0xC0, 0xDE};
constexpr uint8_t kWrappedBitcode[4] = {0xDE, 0xC0, 0x17, 0x0B};

// data with its first four bytes made one of those starts.
inline std::vector<uint8_t> AsBitcode(std::vector<uint8_t> data, const uint8_t* magic = kBareBitcode)
{
    for (size_t i = 0; i < 4 && i < data.size(); ++i) data[i] = magic[i];
    return data;
}

// data as a stream of bits (each byte's lowest first) with, at each (bit position, count) in rising
// order, count bits put in (alternately 1 and 0, from 1); the last byte is filled with zero bits.
inline std::vector<uint8_t> WithBitsInserted(const std::vector<uint8_t>& data,
                                             const std::vector<std::pair<size_t, size_t>>& insertions)
{
    std::vector<uint8_t> out;
    size_t bits = 0;
    auto put = [&](int bit) {
        if (bits % 8 == 0) out.push_back(0);
        out.back() = uint8_t(out.back() | bit << (bits % 8));
        ++bits;
    };
    size_t next = 0;
    for (size_t at = 0; at < data.size() * 8; ++at) {
        for (; next < insertions.size() && insertions[next].first == at; ++next)
            for (size_t i = 0; i < insertions[next].second; ++i) put(i % 2 == 0);
        put(data[at / 8] >> (at % 8) & 1);
    }
    return out;
}

}  // namespace zevtest

#endif
