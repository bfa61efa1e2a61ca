// Carries out one entry of the update, add or delete table in the target folder, recording
// each touched path in the restore journal.
#ifndef ZEV_FILE_OPERATIONS_H
#define ZEV_FILE_OPERATIONS_H

#include "package/package_reader.h"

ResultCode UpdateFile(HANDLE package, const FileEntry* entry, AppState* app);
ResultCode AddFile(HANDLE package, const FileEntry* entry, AppState* app);
ResultCode RemoveFile(const char* name, AppState* app);

#endif
