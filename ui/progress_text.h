// Texts of the progress dialog that do not need a window: the percentage labels.
#ifndef ZEV_PROGRESS_TEXT_H
#define ZEV_PROGRESS_TEXT_H

#include <windows.h>

#define PERCENT_TEXT_SIZE 16

// "%d.%d%%" of a per mille value: 0 -> "0.0%", 734 -> "73.4%", 1000 -> "100.0%".
void FormatPercent(char* text, DWORD perMille);

#endif
