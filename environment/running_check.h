// Refuses the update while the product runs, optionally waiting up to 30 s for it to end.
#ifndef ZEV_RUNNING_CHECK_H
#define ZEV_RUNNING_CHECK_H

#include <windows.h>

#include "package/package_blocks.h"
#include "support/event_sink.h"

#define RUNNING_WAIT_LIMIT 30000u

// The check the running-check block asks for; a wait flag of 1 first announces it with
// EV_CHECKING_RUNNING and the product's title.
ResultCode CheckProductRunning(const RunCheckBlock* check, const char* title, const EventSink* events);
ResultCode IsWindowRunning(const char* title, const char* className, BYTE wait);
ResultCode IsProcessRunning(const char* exeName, BYTE wait);
// The two ways of listing processes; IsProcessRunning picks one by the OS class.
ResultCode IsProcessRunningToolhelp(const char* exeName, BYTE wait);
ResultCode IsProcessRunningProcessStatus(const char* exeName, BYTE wait);

#endif
