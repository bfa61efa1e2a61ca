// The progress value every event and callback carries. Portable.
#ifndef ZEV_PROGRESS_H
#define ZEV_PROGRESS_H

#include <stdint.h>

// done / total * 1000 in double precision, division first, truncated; 0 when total is 0.
// Not clamped to 1000; saturates at 0x7FFFFFFF so the value always stays a valid integer.
uint32_t ProgressValue(uint32_t done, uint32_t total);

#endif
