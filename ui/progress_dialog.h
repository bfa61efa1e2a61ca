// The updater's main window: a front end of the run (app/update_run.h) that starts its worker,
// shows its events and offers Cancel, then Close.
#ifndef ZEV_PROGRESS_DIALOG_H
#define ZEV_PROGRESS_DIALOG_H

#include <windows.h>

#include "app/update_run.h"
#include "ui/progress_messages.h"

// Runs the dialog modally over run; when it opens it starts worker (ApplyWorker in the updater) on
// a thread of its own, reporting to the dialog and asking through the dialog's own small dialogs.
INT_PTR RunProgressDialog(UpdateRun* run, WorkerRoutine worker);

#endif
