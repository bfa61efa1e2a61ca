// Checks every file the update will change or remove against its stored fingerprint.
#ifndef ZEV_OLD_FILE_VERIFIER_H
#define ZEV_OLD_FILE_VERIFIER_H

#include "package/package_reader.h"

ResultCode VerifyOldFiles(PtrList* updateList, PtrList* deleteList, BYTE mode, AppState* app);
ResultCode ComputeFingerprint(const char* path, BYTE fingerprint[FINGERPRINT_SIZE], BYTE mode,
                              AppState* app);

#endif
