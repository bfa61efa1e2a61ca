#include "engine/file_operations.h"

#include "engine/backup_name.h"
#include "package/diff_decoder.h"
#include "support/file_io.h"
#include "support/path_text.h"
#include "support/progress.h"
#include "support/restore_journal.h"

#define ADD_PIECE_SIZE 1024u

namespace {

BOOL MakeFullPath(const AppState* app, const char* name, char* output)
{
    return CopyText(output, ZEV_MAX_PATH, app->targetFolder) && AppendText(output, ZEV_MAX_PATH, name);
}

// Stored offsets count from PACKAGE_OFFSET; a sum that wraps or reaches 2^31 is refused, not
// followed to some other place in the file.
BOOL SeekPackage(HANDLE package, DWORD offset)
{
    if (offset > 0x7FFFFFFFu - PACKAGE_OFFSET) return FALSE;
    return SeekAbsolute(package, PACKAGE_OFFSET + offset);
}

// Records a path whose file has just been moved aside. When the journal cannot take it, the file
// goes back, since a rollback would never find a backup it has no record of.
BOOL RecordMovedFile(AppState* app, const char* fullPath, const char* backupPath)
{
    if (JournalAdd(app->journal, fullPath) >= 0) return TRUE;
    MoveFileA(backupPath, fullPath);
    return FALSE;
}

// Moves the old file at fullPath to its backup name and records it (update and delete entries).
ResultCode MoveAsideAndRecord(AppState* app, const char* fullPath, const char* backupPath)
{
    if (!MoveFileA(fullPath, backupPath)) return ERR_RENAME;
    if (!RecordMovedFile(app, fullPath, backupPath)) return ERR_RENAME;
    return RESULT_OK;
}

BOOL IsExistingFile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Copies the entry's stored bytes to the new file; done receives the bytes written.
ResultCode CopyStoredBytes(HANDLE package, HANDLE file, const FileEntry* entry, AppState* app, DWORD* done)
{
    BYTE piece[ADD_PIECE_SIZE];
    DWORD remaining = entry->dataSize;
    for (;;) {
        DWORD size = remaining < ADD_PIECE_SIZE ? remaining : ADD_PIECE_SIZE;
        remaining -= size;
        if (!ReadExact(package, piece, size)) return ERR_PACKAGE_READ;
        *done += size;
        if (!WriteExact(file, piece, size)) return ERR_WRITE;
        SendApplyEvent(app, EV_FILE_PROGRESS, (LPARAM)ProgressValue(*done, entry->dataSize));
        if (remaining == 0) return RESULT_OK;
        if (IsCancelRequested(app)) return RESULT_CANCELLED;
    }
}

}  // namespace

ResultCode UpdateFile(HANDLE package, const FileEntry* entry, AppState* app)
{
    char fullPath[ZEV_MAX_PATH];
    char backupPath[ZEV_MAX_PATH];
    if (!MakeFullPath(app, entry->name, fullPath)) return ERR_RENAME;
    if (!MakeBackupPath(app->targetFolder, entry->name, app->oldVersion, backupPath, sizeof(backupPath)))
        return ERR_RENAME;
    ResultCode result = MoveAsideAndRecord(app, fullPath, backupPath);
    if (result != RESULT_OK) return result;
    SendApplyEvent(app, EV_UPDATING_FILE, (LPARAM)fullPath);

    ScopedHandle oldFile(OpenForRead(backupPath, 0));
    if (!oldFile.IsValid()) return ERR_OLD_OPEN;
    ScopedHandle newFile(CreateForWrite(fullPath, 0));
    if (!newFile.IsValid()) return ERR_NEW_OPEN;
    if (!SeekPackage(package, entry->dataOffset)) return ERR_PACKAGE_READ;
    return DecodeDiffRecord(package, oldFile.handle, newFile.handle, entry, app);
}

ResultCode AddFile(HANDLE package, const FileEntry* entry, AppState* app)
{
    char fullPath[ZEV_MAX_PATH];
    char backupPath[ZEV_MAX_PATH];
    if (!MakeFullPath(app, entry->name, fullPath)) return ERR_NEW_OPEN;

    // A file already at the path is the user's: it is moved to its backup name like an updated
    // file, so that a rollback brings it back instead of leaving the path empty.
    BOOL movedAside = IsExistingFile(fullPath);
    if (movedAside) {
        if (!MakeBackupPath(app->targetFolder, entry->name, app->oldVersion, backupPath, sizeof(backupPath)))
            return ERR_RENAME;
        if (!MoveFileA(fullPath, backupPath)) return ERR_RENAME;
        if (!RecordMovedFile(app, fullPath, backupPath)) return ERR_NEW_OPEN;
    } else if (JournalAdd(app->journal, fullPath) < 0) {
        return ERR_NEW_OPEN;
    }
    SendApplyEvent(app, EV_ADDING_FILE, (LPARAM)fullPath);

    ScopedHandle file(CreateForWrite(fullPath, 0));
    if (!file.IsValid()) return ERR_NEW_OPEN;
    if (!SeekPackage(package, entry->dataOffset)) return ERR_PACKAGE_READ;

    DWORD done = 0;
    ResultCode result = RESULT_CANCELLED;
    if (!IsCancelRequested(app)) result = CopyStoredBytes(package, file.handle, entry, app, &done);
    SendApplyEvent(app, EV_FILE_PROGRESS, (LPARAM)ProgressValue(done, entry->dataSize));
    if (result == RESULT_OK) SetFileTime(file.handle, NULL, NULL, &entry->lastWriteTime);
    return result;
}

ResultCode RemoveFile(const char* name, AppState* app)
{
    char fullPath[ZEV_MAX_PATH];
    char backupPath[ZEV_MAX_PATH];
    if (!MakeFullPath(app, name, fullPath)) return ERR_RENAME;
    if (!MakeBackupPath(app->targetFolder, name, app->oldVersion, backupPath, sizeof(backupPath)))
        return ERR_RENAME;
    SendApplyEvent(app, EV_DELETING_FILE, (LPARAM)fullPath);
    SendApplyEvent(app, EV_FILE_PROGRESS, 0);
    ResultCode result = MoveAsideAndRecord(app, fullPath, backupPath);
    if (result != RESULT_OK) return result;
    SendApplyEvent(app, EV_FILE_PROGRESS, 1000);
    return RESULT_OK;
}
