#include "package/produced_window.h"

#include <string.h>

void CopyInWindow(uint8_t* window, uint32_t from, uint32_t to, uint32_t count)
{
    if (from + count <= to || to + count <= from) {
        memcpy(window + to, window + from, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) window[to + i] = window[from + i];
}
