// Undoes a failed update from the restore journal, or deletes the backups after a successful one.
// Both act on the process-wide g_app and walk the whole journal whatever fails on the way.
#ifndef ZEV_ROLLBACK_H
#define ZEV_ROLLBACK_H

#include <windows.h>

void RollBackFiles(void);
void DeleteBackupFiles(void);

#endif
