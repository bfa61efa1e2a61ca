// The switches of the command line: automatic mode, and the words of an unattended run.
#ifndef ZEV_COMMAND_LINE_H
#define ZEV_COMMAND_LINE_H

#include <windows.h>

struct CommandLine {
    LONG autoMode;        // the first argument begins with -F or -f
    BOOL quiet;           // /quiet or --quiet: no window, nothing waits for input, an exit code
    BOOL launch;          // /launch: a quiet run starts the product's program after success
    const char* logPath;  // /log=PATH: every log line also goes to PATH; null when not given
    const char* folder;   // /folder=PATH: the answer to the folder question of a quiet run; or null
};

// Each word counts only as a whole argument, in any case of its letters, wherever it stands;
// a word given twice takes its last value. Every other argument is ignored. The texts point
// into argv.
void ParseCommandLine(int argc, char** argv, CommandLine* options);

#endif
