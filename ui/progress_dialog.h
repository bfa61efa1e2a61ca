// The updater's main window: starts the worker, shows its events, rolls back or cleans up.
#ifndef ZEV_PROGRESS_DIALOG_H
#define ZEV_PROGRESS_DIALOG_H

#include "app/app_state.h"

INT_PTR RunProgressDialog(void);
INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void AppendLog(HWND dialog, const char* text);

#endif
