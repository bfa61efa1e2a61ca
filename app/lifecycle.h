// Start-up, launch after success and shut-down around the progress dialog.
#ifndef ZEV_LIFECYCLE_H
#define ZEV_LIFECYCLE_H

#include "app/app_state.h"

// Automatic mode: the first argument after the program begins with "-F" or "-f".
LONG ParseAutoMode(int argc, char** argv);
// Fills app; returns the rich edit library handle, which ShutDown frees.
HMODULE StartUp(AppState* app, HINSTANCE instance, int argc, char** argv);
// targetFolder + launchProgram with no doubled backslash; FALSE when it would not fit.
BOOL BuildLaunchPath(const AppState* app, char* path, size_t capacity);
// Starts the product's program when the update succeeded and the package names one.
void LaunchAfterSuccess(const AppState* app);
void ShutDown(AppState* app, HMODULE richEdit);

// The journal the run wrote in the target folder goes: once every step is taken, or as the last act
// of a run that failed, after its rollback.
void RemoveRunJournal(AppState* app);

#endif
