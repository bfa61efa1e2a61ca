#include <stdlib.h>

#include "app/command_line.h"
#include "app/lifecycle.h"
#include "app/quiet_run.h"
#include "app/update_run.h"
#include "ui/progress_dialog.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // The log's and the folder's paths may hold any character: the words are read in UTF-16.
    int wideCount = 0;
    WCHAR** wideArguments = GetWideArguments(__argc, __argv, &wideCount);
    CommandLine options;
    ParseCommandLine(wideCount, wideArguments, &options);
    HMODULE richEdit = StartUp(&g_app, instance, __argc, __argv);
    // A worker given up on may use the run until the process ends, which it does on return.
    UpdateRun run;
    RunInit(&run, &g_app, options.logPath);
    if (options.quiet) RunQuietUpdate(&run, &options);
    else RunProgressDialog(&run, ApplyWorker);
    int exitCode = RunEnd(&run, options.quiet);

    // A quiet run starts nothing that could open a window unless asked to.
    if (!options.quiet || options.launch) LaunchAfterSuccess(&g_app);
    ShutDown(&g_app, richEdit);
    FreeWideArguments(wideArguments);
    return exitCode;
}
