/*
 * Recognises bitcode by its leading four bytes and builds SHIFTED_OLD_VIEWS copies of the old
 * file, each shifted in place by ShiftOldBytes with its own shift.
 */
#include "authoring/lib/bit_stream.h"

#include <cstring>

#include "package/shifted_old.h"

namespace zev {

bool IsBitcode(const Bytes& data)
{
    static const uint8_t kBare[] = {'B', 'C', 0xC0, 0xDE};
    static const uint8_t kWrapped[] = {0xDE, 0xC0, 0x17, 0x0B};
    return data.size() >= 4 && (std::memcmp(data.data(), kBare, 4) == 0 || std::memcmp(data.data(), kWrapped, 4) == 0);
}

Bytes ShiftedOldViews(const Bytes& oldData)
{
    const size_t size = oldData.size();
    Bytes views(size * SHIFTED_OLD_VIEWS);
    // An empty old file gives an empty buffer and no ShiftOldBytes call.
    for (uint32_t shift = 0; shift < SHIFTED_OLD_VIEWS && size != 0; ++shift) {
        uint8_t* view = views.data() + shift * size;
        std::memcpy(view, oldData.data(), size);
        ShiftOldBytes(view, uint32_t(size), shift, 0);
    }
    return views;
}

}  // namespace zev
