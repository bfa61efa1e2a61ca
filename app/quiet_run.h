// An unattended run (/quiet): the update as in automatic mode with the backups deleted after
// success, but with no window at all. Questions are answered from the command line and the
// environment, every log line goes to the run's log (if any), and the outcome is an exit code.
#ifndef ZEV_QUIET_RUN_H
#define ZEV_QUIET_RUN_H

#include "app/command_line.h"
#include "app/update_run.h"

// The environment variable a protected package's password is taken from: never the command
// line, which other users of the machine can read.
#define PASSWORD_VARIABLE "ZEV_PASSWORD"

// Runs the whole update on this thread; the run rolls back after a failure and deletes the
// backups after success, and RunEnd gives its exit code.
void RunQuietUpdate(UpdateRun* run, const CommandLine* options);

#endif
