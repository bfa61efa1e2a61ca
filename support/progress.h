#ifndef ZEV_PROGRESS_H
#define ZEV_PROGRESS_H

#include <windows.h>

// done / total * 1000 in double precision, division first, truncated; 0 when total is 0.
// Not clamped to 1000; saturates at 0x7FFFFFFF so the value always stays a valid integer.
DWORD ProgressValue(DWORD done, DWORD total);

#endif
