// The window of produced bytes a compact record's decoder keeps: the last COMPACT_WINDOW_SIZE bytes
// of the new file, in a ring that is also the output buffer, so that a command may copy from what
// it has made without reading the new file back. Portable.
#ifndef ZEV_PRODUCED_WINDOW_H
#define ZEV_PRODUCED_WINDOW_H

#include <stdint.h>

#include "package/compact_model.h"

inline uint32_t WindowIndex(uint32_t position)
{
    return position & (COMPACT_WINDOW_SIZE - 1);
}

// Copies count bytes within the window from index from to index to, neither reaching past its end.
// Where the two overlap, each byte is taken after the ones before it were written, so a distance
// shorter than the copy repeats the bytes it reaches back to (a run).
void CopyInWindow(uint8_t* window, uint32_t from, uint32_t to, uint32_t count);

// The distance a command's distance number names, which becomes the latest of the recent ones: a
// number below COMPACT_RECENT_DISTANCES is that recent one (0 when none was named there yet), any
// other the number less COMPACT_RECENT_DISTANCES - 1.
uint32_t TakeDistance(uint32_t recent[COMPACT_RECENT_DISTANCES], uint32_t number);
// The number that names distance: its first place among the recent ones, else the distance's own.
uint32_t DistanceNumber(const uint32_t recent[COMPACT_RECENT_DISTANCES], uint32_t distance);

#endif
