#include <stdlib.h>

#include "app/lifecycle.h"
#include "ui/progress_dialog.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    HMODULE richEdit = StartUp(&g_app, instance, __argc, __argv);
    RunProgressDialog(ApplyWorker);
    LaunchAfterSuccess(&g_app);
    ShutDown(&g_app, richEdit);
    return 0;
}
