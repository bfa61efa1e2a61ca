#include "engine/old_file_verifier.h"

#include <string.h>

#include "support/file_io.h"
#include "support/md5.h"
#include "support/path_text.h"

namespace {

#define HASH_PIECE_SIZE 512u

// Low and high word of the last-write time, the size, and 0. A failed time query leaves the
// time words 0.
void DateSizeFingerprint(HANDLE file, DWORD size, BYTE fingerprint[FINGERPRINT_SIZE])
{
    FILETIME lastWrite = {0, 0};
    GetFileTime(file, NULL, NULL, &lastWrite);
    DWORD words[4] = {lastWrite.dwLowDateTime, lastWrite.dwHighDateTime, size, 0};
    CopyMemory(fingerprint, words, sizeof(words));
}

ResultCode Md5Fingerprint(HANDLE file, DWORD size, BYTE fingerprint[FINGERPRINT_SIZE], AppState* app)
{
    BYTE piece[HASH_PIECE_SIZE];
    Md5Context context;
    Md5Init(&context);
    ResultCode result = RESULT_OK;
    DWORD remaining = size;
    for (;;) {
        if (IsCancelRequested(app)) {
            result = RESULT_CANCELLED;
            break;
        }
        DWORD length = remaining >= HASH_PIECE_SIZE ? HASH_PIECE_SIZE : remaining;
        if (!ReadExact(file, piece, length)) {
            result = ERR_OLD_READ;
            break;
        }
        Md5Update(&context, piece, length);
        remaining -= length;
        if (remaining == 0) break;
    }
    Md5Final(&context, fingerprint);
    return result;
}

ResultCode VerifyEntry(const FileEntry* entry, BYTE mode, AppState* app)
{
    if (IsCancelRequested(app)) return RESULT_CANCELLED;
    char path[ZEV_MAX_PATH];
    // No file of a longer name can be opened through these calls, so it cannot be there.
    if (!CopyText(path, sizeof(path), app->targetFolder) || !AppendText(path, sizeof(path), entry->name))
        return ERR_OLD_MISSING;
    BYTE computed[FINGERPRINT_SIZE];
    ResultCode result = ComputeFingerprint(path, computed, mode, app);
    if (result != RESULT_OK) return result;
    if (memcmp(computed, entry->fingerprint, FINGERPRINT_SIZE) != 0)
        return mode == VERIFY_MD5 ? ERR_OLD_MD5_MISMATCH : ERR_OLD_DATE_SIZE_MISMATCH;
    return RESULT_OK;
}

ResultCode VerifyList(PtrList* list, BYTE mode, AppState* app)
{
    for (int i = 0; i < PtrListCount(list); ++i) {
        ResultCode result = VerifyEntry((const FileEntry*)PtrListGet(list, i), mode, app);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

}  // namespace

ResultCode ComputeFingerprint(const char* path, BYTE fingerprint[FINGERPRINT_SIZE], BYTE mode, AppState* app)
{
    ZeroMemory(fingerprint, FINGERPRINT_SIZE);
    // Sent before any test, so that the log names a missing file too.
    SendApplyEvent(app, mode == VERIFY_MD5 ? EV_VERIFY_MD5_FILE : EV_VERIFY_DATE_FILE, (LPARAM)path);
    if (!FileExists(path)) return ERR_OLD_MISSING;
    ScopedHandle file(OpenForRead(path, 0));
    if (!file.IsValid()) return ERR_OLD_OPEN;
    DWORD size = GetFileSize(file.handle, NULL);
    if (size == INVALID_FILE_SIZE) return ERR_OLD_READ;
    if (mode != VERIFY_MD5) {
        DateSizeFingerprint(file.handle, size, fingerprint);
        return RESULT_OK;
    }
    return Md5Fingerprint(file.handle, size, fingerprint, app);
}

ResultCode VerifyOldFiles(PtrList* updateList, PtrList* deleteList, BYTE mode, AppState* app)
{
    SendApplyEvent(app, mode == VERIFY_MD5 ? EV_VERIFY_MD5_BEGIN : EV_VERIFY_DATE_BEGIN, 0);
    ResultCode result = VerifyList(updateList, mode, app);
    if (result == RESULT_OK) result = VerifyList(deleteList, mode, app);
    return result;
}
