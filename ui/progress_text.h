// Texts of the progress dialog that do not need a window: the error lines by result code, the
// percentage labels and the bounded filling of a text into a log or status format.
#ifndef ZEV_PROGRESS_TEXT_H
#define ZEV_PROGRESS_TEXT_H

#include <windows.h>

#define PERCENT_TEXT_SIZE 16
#define LOG_TEXT_SIZE 1024

// The lines EV_FAILED logs before its closing line, or NULL for a code outside the table.
// The text of ERR_TARGET_FOLDER holds one %s for the product title.
const char* FailureText(DWORD code);

// "%d.%d%%" of a per mille value: 0 -> "0.0%", 734 -> "73.4%", 1000 -> "100.0%".
void FormatPercent(char* text, DWORD perMille);

// format with its one %s replaced by argument (a null argument counts as empty). The argument
// is cut short, never inside a double-byte character, so that the result fits capacity.
void FormatWithText(char* text, size_t capacity, const char* format, const char* argument);

#endif
