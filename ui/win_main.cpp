#include <stdlib.h>

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app/lifecycle.h"
#include "app/log_file.h"
#include "app/quiet_run.h"
#include "ui/progress_dialog.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    CommandLine options;
    ParseCommandLine(__argc, __argv, &options);
    HMODULE richEdit = StartUp(&g_app, instance, __argc, __argv);
    RunLog log = {INVALID_HANDLE_VALUE, FALSE};
    if (options.logPath != NULL) {
        RunLogOpen(&log, options.logPath);
        g_app.log = &log;
    }

    int outcome;
    if (options.quiet) {
        outcome = RunQuietUpdate(&g_app, &options);
    } else {
        RunProgressDialog(ApplyWorker);
        outcome = ExitCodeOf(g_app.result);
    }
    BOOL logWritten = options.logPath == NULL || RunLogClose(&log, outcome);
    g_app.log = NULL;

    // A quiet run starts nothing that could open a window unless asked to.
    if (!options.quiet || options.launch) LaunchAfterSuccess(&g_app);
    ShutDown(&g_app, richEdit);
    return options.quiet ? QuietExitCode(outcome, logWritten) : 0;
}
