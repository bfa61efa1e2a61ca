#include "engine/old_file_verifier.h"

#include <string.h>

#include "engine/buffered_files.h"
#include "support/file_io.h"
#include "support/path_text.h"
#include "support/source_digest.h"

namespace {

// A failed time query leaves the time words 0.
void DateSizeFingerprint(HANDLE file, DWORD size, BYTE fingerprint[FINGERPRINT_SIZE])
{
    FILETIME lastWrite = {0, 0};
    GetFileTime(file, NULL, NULL, &lastWrite);
    PackageFileTime time = {lastWrite.dwLowDateTime, lastWrite.dwHighDateTime};
    MakeDateSizeFingerprint(time, size, fingerprint);
}

ResultCode Md5Fingerprint(UpdateContext* context, HANDLE file, DWORD size, BYTE fingerprint[FINGERPRINT_SIZE])
{
    OldFileReader reader;
    OpenOldFileReader(&reader, file, &context->buffers);
    switch (DigestSource(&reader.readAhead.source, 0, size, context->progress, fingerprint)) {
    case DIGEST_CANCELLED: return RESULT_CANCELLED;
    case DIGEST_READ_FAILED: context->systemError = reader.readAhead.source.systemError; return ERR_OLD_READ;
    default: return RESULT_OK;
    }
}

ResultCode VerifyEntry(UpdateContext* context, const FileEntry* entry, BYTE mode)
{
    if (IsCancelled(context->progress)) return RESULT_CANCELLED;
    FilePath path;
    // No file of a longer name can be opened through these calls, so it cannot be there.
    if (!JoinFilePath(&path, &context->folder, entry->name)) return ERR_OLD_MISSING;
    BYTE computed[FINGERPRINT_SIZE];
    FingerprintMemo* memo = mode == VERIFY_MD5 ? context->fingerprints : NULL;
    if (!RecallFingerprint(memo, entry->name, computed)) {
        ResultCode result = ComputeFingerprint(context, &path, computed, mode);
        if (result != RESULT_OK) return result;
        RememberFingerprint(memo, entry->name, computed);
    }
    if (memcmp(computed, entry->fingerprint, FINGERPRINT_SIZE) != 0)
        return mode == VERIFY_MD5 ? ERR_OLD_MD5_MISMATCH : ERR_OLD_DATE_SIZE_MISMATCH;
    return RESULT_OK;
}

ResultCode VerifyList(UpdateContext* context, PtrList* list, BYTE mode)
{
    for (int i = 0; i < PtrListCount(list); ++i) {
        ResultCode result = VerifyEntry(context, (const FileEntry*)PtrListGet(list, i), mode);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

}  // namespace

ResultCode ComputeFingerprint(UpdateContext* context, const FilePath* path, BYTE fingerprint[FINGERPRINT_SIZE],
                              BYTE mode)
{
    ZeroMemory(fingerprint, FINGERPRINT_SIZE);
    // Sent before any test, so that the log names a missing file too.
    SendTextEvent(context->events, mode == VERIFY_MD5 ? EV_VERIFY_MD5_FILE : EV_VERIFY_DATE_FILE, path->text);
    ScopedHandle file(OpenForReadW(path->wide, 0));
    if (!file.IsValid()) {
        // Whether the file is missing or cannot be opened is asked only now: the search costs as
        // much as the open on some systems, and an update checks every one of its old files.
        DWORD openError = GetLastError();
        if (!FileExistsW(path->wide)) return Failed(context, ERR_OLD_MISSING);
        SetLastError(openError);
        return Failed(context, ERR_OLD_OPEN);
    }
    DWORD size = GetFileSize(file.handle, NULL);
    if (size == INVALID_FILE_SIZE) return Failed(context, ERR_OLD_READ);
    if (mode != VERIFY_MD5) {
        DateSizeFingerprint(file.handle, size, fingerprint);
        return RESULT_OK;
    }
    return Md5Fingerprint(context, file.handle, size, fingerprint);
}

ResultCode VerifyOldFiles(UpdateContext* context, PtrList* updateList, PtrList* deleteList, BYTE mode,
                          PtrList* keptList)
{
    context->systemError = 0;
    SendEvent(context->events, mode == VERIFY_MD5 ? EV_VERIFY_MD5_BEGIN : EV_VERIFY_DATE_BEGIN, 0);
    ResultCode result = VerifyList(context, updateList, mode);
    if (result == RESULT_OK) result = VerifyList(context, deleteList, mode);
    if (result == RESULT_OK) result = VerifyList(context, keptList, mode);
    return result;
}
