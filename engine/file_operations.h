// Carries out one entry of the update, add or delete table in the target folder, recording
// each touched path in the restore journal.
#ifndef ZEV_FILE_OPERATIONS_H
#define ZEV_FILE_OPERATIONS_H

#include "engine/update_context.h"
#include "package/package_blocks.h"

// The old file an add entry stored as ADD_STORAGE_BASE_RECORD is rebuilt from. Added files are
// written after every update and before any removal, so an updated base is read from its backup
// (movedAside) and a removed or kept one from its own name.
struct AddBase {
    const char* name;  // its entry name, relative to the target folder
    BOOL movedAside;
};

// package: the package, position 0 at its first byte, where the entry's data lies.
ResultCode UpdateFile(UpdateContext* context, ByteSource* package, const FileEntry* entry);
// base: needed only by an entry stored as ADD_STORAGE_BASE_RECORD (ERR_PACKAGE_READ without it); a
// base that cannot be opened is ERR_OLD_OPEN, before the added file is created.
ResultCode AddFile(UpdateContext* context, ByteSource* package, const FileEntry* entry, const AddBase* base = NULL);
ResultCode RemoveFile(UpdateContext* context, const char* name);

#endif
