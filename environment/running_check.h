// Refuses the update while the product runs, optionally waiting up to 30 s for it to end.
#ifndef ZEV_RUNNING_CHECK_H
#define ZEV_RUNNING_CHECK_H

#include "app/app_state.h"

#define RUNNING_WAIT_LIMIT 30000u

ResultCode CheckProductRunning(HANDLE package, AppState* app);
ResultCode IsWindowRunning(const char* title, const char* className, BYTE wait);
ResultCode IsProcessRunning(const char* exeName, BYTE wait);
// The two ways of listing processes; IsProcessRunning picks one by the OS class.
ResultCode IsProcessRunningToolhelp(const char* exeName, BYTE wait);
ResultCode IsProcessRunningProcessStatus(const char* exeName, BYTE wait);
int GetOsClass(void);

#endif
