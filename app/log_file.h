// The log file of a run (/log=PATH): the lines the log view shows, in the same order and code
// page, each ending in CR LF, then one line with the run's exit code and its text.
#ifndef ZEV_LOG_FILE_H
#define ZEV_LOG_FILE_H

#include <windows.h>

struct RunLog {
    HANDLE file;  // INVALID_HANDLE_VALUE once a write has failed, or when the file could not be made
    BOOL failed;  // some text did not reach the file
};

// Creates or replaces the file, whose path may hold any character. A log that cannot be made leaves failed set; the run goes on.
void RunLogOpen(RunLog* log, const WCHAR* path);
// Appends text, turning a lone CR or LF into CR LF. Does nothing for a null log; after a failed
// write nothing more is written, so the file never has a gap in the middle.
void RunLogWrite(RunLog* log, const char* text);
// Writes the last line for exitCode and closes the file. TRUE when every text reached the file.
BOOL RunLogClose(RunLog* log, int exitCode);

#endif
