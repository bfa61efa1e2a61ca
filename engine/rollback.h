// Undoes a failed update from the restore journal, or deletes the backups after a successful one.
// Both walk the whole journal whatever fails on the way.
#ifndef ZEV_ROLLBACK_H
#define ZEV_ROLLBACK_H

#include "support/folder_path.h"
#include "support/restore_journal.h"

// folder and oldVersion as the update had them: they say where each recorded file and its backup lie.
void RollBackFiles(const RestoreJournal* journal, const FolderPath* folder, const char* oldVersion);
void DeleteBackupFiles(const RestoreJournal* journal, const FolderPath* folder, const char* oldVersion);

#endif
