// What a quiet run tells the program that started it: one exit code per kind of outcome, the
// same in every release (deployment scripts test for them). The log's last line names the code
// in every mode; only a quiet run also returns it.
#ifndef ZEV_EXIT_CODES_H
#define ZEV_EXIT_CODES_H

#include <windows.h>

#include "support/result_codes.h"

#define EXIT_OK 0
#define EXIT_OTHER 1          // any failure not listed below
#define EXIT_PACKAGE 2        // the package is damaged or cannot be read
#define EXIT_PASSWORD 3       // the package's password is missing or wrong
#define EXIT_TARGET_FOLDER 4  // the folder to update was not found
#define EXIT_RUNNING 5        // the product is (still) running
#define EXIT_OLD_FILES 6      // a file of the old version is missing or differs
#define EXIT_CANCELLED 7      // the run was cancelled
#define EXIT_FILE_ACCESS 8    // a file in the folder could not be opened, read, renamed or written
#define EXIT_LOG 9            // everything else succeeded, but the log could not be written

// The code for a run's result.
int ExitCodeOf(ResultCode result);
// The log's text for a code (code page 932, no line end); the text of EXIT_OTHER for unknown codes.
const char* ExitCodeText(int code);
// What a quiet run returns: a failed log counts only when nothing else failed.
int QuietExitCode(int outcome, BOOL logWritten);

#endif
