// The words of the command line beside the automatic-mode switch (which start-up reads): those of
// an unattended run and its log.
#ifndef ZEV_COMMAND_LINE_H
#define ZEV_COMMAND_LINE_H

#include <windows.h>

struct CommandLine {
    BOOL quiet;            // /quiet or --quiet: no window, nothing waits for input, an exit code
    BOOL launch;           // /launch: a quiet run starts the product's program after success
    const WCHAR* logPath;  // /log=PATH: every log line also goes to PATH; null when not given
    const WCHAR* folder;   // /folder=PATH: the answer to the folder question of a quiet run; or null
};

// Each word counts only as a whole argument, in any case of its letters, wherever it stands;
// a word given twice takes its last value. Every other argument is left alone. The texts point
// into argv.
void ParseCommandLine(int argc, WCHAR** argv, CommandLine* options);

// The arguments in UTF-16, so that a path may hold any character: the system's own split of its
// wide command line on the NT family; on the 9x family, which has only the ANSI one, the runtime's
// arguments (argc, argv) converted. Null when none can be had; FreeWideArguments releases them.
WCHAR** GetWideArguments(int argc, char** argv, int* count);
void FreeWideArguments(WCHAR** arguments);

#endif
