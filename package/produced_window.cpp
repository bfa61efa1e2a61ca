/*
 * Keeps the decoder's list of recent distances and copies within its ring. TakeDistance turns a
 * coded number into a distance and moves it to the front of the list. DistanceNumber maps a
 * distance back to the number TakeDistance would take.
 */
#include "package/produced_window.h"

#include <string.h>

void CopyInWindow(uint8_t* window, uint32_t from, uint32_t to, uint32_t count)
{
    // memcpy must not be given overlapping spans, so only disjoint ones take it.
    if (from + count <= to || to + count <= from) {
        memcpy(window + to, window + from, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) window[to + i] = window[from + i];
}

uint32_t DistanceNumber(const uint32_t recent[COMPACT_RECENT_DISTANCES], uint32_t distance)
{
    for (uint32_t place = 0; place < COMPACT_RECENT_DISTANCES; ++place)
        if (recent[place] == distance) return place;
    // This undoes TakeDistance's offset: number - (COMPACT_RECENT_DISTANCES - 1) gives the
    // distance back.
    return distance + COMPACT_RECENT_DISTANCES - 1;
}

uint32_t TakeDistance(uint32_t recent[COMPACT_RECENT_DISTANCES], uint32_t number)
{
    uint32_t place = number < COMPACT_RECENT_DISTANCES ? number : COMPACT_RECENT_DISTANCES - 1;
    uint32_t distance = number < COMPACT_RECENT_DISTANCES ? recent[number] : number - (COMPACT_RECENT_DISTANCES - 1);
    // Moves the entries before place down one, which covers a reused entry or drops the last one.
    for (; place > 0; --place) recent[place] = recent[place - 1];
    recent[0] = distance;
    return distance;
}
