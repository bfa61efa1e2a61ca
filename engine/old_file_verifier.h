// Checks every file the update will change, remove or rebuild an added file from against its
// stored fingerprint.
#ifndef ZEV_OLD_FILE_VERIFIER_H
#define ZEV_OLD_FILE_VERIFIER_H

#include "engine/update_context.h"
#include "package/package_blocks.h"
#include "support/ptr_list.h"

// The update entries, then the delete entries, then the kept entries (the bases of added files that
// the update leaves alone), each under the target folder.
ResultCode VerifyOldFiles(UpdateContext* context, PtrList* updateList, PtrList* deleteList, BYTE mode,
                          PtrList* keptList = NULL);
ResultCode ComputeFingerprint(UpdateContext* context, const FilePath* path, BYTE fingerprint[FINGERPRINT_SIZE],
                              BYTE mode);

#endif
