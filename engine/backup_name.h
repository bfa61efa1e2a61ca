// Backup names: "<name>.<old version>.old" with the reserved characters replaced.
#ifndef ZEV_BACKUP_NAME_H
#define ZEV_BACKUP_NAME_H

#include <windows.h>

#include "support/folder_path.h"

// Writes the sanitized backup name into output; FALSE (output empty) when it would not fit.
BOOL MakeBackupName(const char* name, const char* oldVersion, char* output, size_t capacity);
// folder (kept as it is) followed by MakeBackupName(name, oldVersion): where the update, add and
// delete operations put a backup and where the rollback and the clean-up look for it again.
// FALSE (output empty) when it would not fit.
BOOL MakeBackupPath(const char* folder, const char* name, const char* oldVersion, char* output,
                    size_t capacity);
// The same in both forms of the folder's paths; FALSE (both empty) when either would not fit.
BOOL MakeBackupFilePath(const FolderPath* folder, const char* name, const char* oldVersion, FilePath* backup);

#endif
