// Carries out one entry of the update, add or delete table in the target folder, recording
// each touched path in the restore journal.
#ifndef ZEV_FILE_OPERATIONS_H
#define ZEV_FILE_OPERATIONS_H

#include "engine/update_context.h"
#include "package/package_blocks.h"

// package: the package, position 0 at its first byte, where the entry's data lies.
ResultCode UpdateFile(UpdateContext* context, ByteSource* package, const FileEntry* entry);
ResultCode AddFile(UpdateContext* context, ByteSource* package, const FileEntry* entry);
ResultCode RemoveFile(UpdateContext* context, const char* name);

#endif
