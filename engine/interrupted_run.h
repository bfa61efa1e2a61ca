// Undoes a run that ended without finishing (power cut, killed process), from the journal it left
// in the folder: backups moved back, the files it created removed, nothing it does not name touched.
#ifndef ZEV_INTERRUPTED_RUN_H
#define ZEV_INTERRUPTED_RUN_H

#include <windows.h>

#include "support/event_sink.h"
#include "support/folder_path.h"
#include "support/result_codes.h"

// Nothing to do when folder holds no journal, or one of a run that took
// every step or none. Otherwise the steps are undone last first, the journal is removed and
// RESULT_OK returned. Every step is tried; when one cannot be undone, or the journal cannot be
// read or names anything outside the folder, the journal stays for the next attempt and the result
// says why (ERR_OLD_OPEN, ERR_OLD_READ, ERR_RENAME; systemError receives the platform's error).
// Undoing an undo that was itself cut short finishes it.
ResultCode UndoInterruptedRun(const FolderPath* folder, const EventSink* events, DWORD* systemError);

#endif
