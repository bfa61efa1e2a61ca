#include "engine/file_operations.h"

#include <string.h>

#include "engine/backup_name.h"
#include "engine/buffered_files.h"
#include "package/diff_record.h"
#include "support/file_io.h"
#include "support/path_text.h"
#include "support/progress.h"

#define ADD_PIECE_SIZE 1024u

namespace {

// Keeps the platform's error behind a failed read or write of a stream.
ResultCode StreamFailed(UpdateContext* context, ResultCode result, const ByteSource* package,
                        const ByteSource* oldFile, const ByteSink* newFile)
{
    if (result == ERR_PACKAGE_READ) context->systemError = package->systemError;
    if (result == ERR_OLD_READ && oldFile != NULL) context->systemError = oldFile->systemError;
    if (result == ERR_WRITE) context->systemError = newFile->systemError;
    return result;
}

// Writes the step into the folder's journal, on disk, before it is taken. A backup name that is
// taken is refused first, as the move would refuse it, so that a backup the journal names is
// always the run's own. name is relative to the folder; backup null for a step without backup.
ResultCode JournalAhead(UpdateContext* context, JournalStep step, const char* name, const FilePath* backup)
{
    FolderJournal* journal = context->folderJournal;
    if (journal == NULL) return RESULT_OK;
    if (backup != NULL && FileExistsW(backup->wide)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return Failed(context, ERR_RENAME);
    }
    const char* backupName = backup != NULL ? backup->text + strlen(context->folder.text) : "";
    if (AppendJournalStep(journal, step, name, backupName)) return RESULT_OK;
    context->systemError = journal->systemError;
    return ERR_WRITE;
}

// The system refuses to create a file where a folder stands as it refuses for lack of rights; that
// case is told apart, so that no one is sent to seek administrator rights for it.
ResultCode CreateFailed(UpdateContext* context, const FilePath* path)
{
    DWORD error = GetLastError();
    DWORD attributes = PathAttributesW(path->wide);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        error = ERROR_ALREADY_EXISTS;
    context->systemError = error;
    return ERR_NEW_OPEN;
}

// Records a path whose file has just been moved aside. When the journal cannot take it, the file
// goes back, since a rollback would never find a backup it has no record of.
BOOL RecordMovedFile(UpdateContext* context, const FilePath* path, const FilePath* backup)
{
    if (JournalAdd(context->journal, path->text) >= 0) return TRUE;
    MovePathW(backup->wide, path->wide);
    return FALSE;
}

// Moves the file at path to its backup name and records it; unrecorded is the result when the
// journal cannot take it.
ResultCode MoveAsideAndRecord(UpdateContext* context, const FilePath* path, const FilePath* backup,
                              ResultCode unrecorded)
{
    if (!MovePathW(path->wide, backup->wide)) return Failed(context, ERR_RENAME);
    if (!RecordMovedFile(context, path, backup)) return unrecorded;
    return RESULT_OK;
}

// The file of the entry's name and its backup, both in the target folder.
BOOL MakeEntryPaths(const UpdateContext* context, const char* name, FilePath* path, FilePath* backup)
{
    return JoinFilePath(path, &context->folder, name) &&
           MakeBackupFilePath(&context->folder, name, context->oldVersion, backup);
}

void SetLastWriteTime(HANDLE file, const FileEntry* entry)
{
    FILETIME time;
    time.dwLowDateTime = entry->lastWriteTime.low;
    time.dwHighDateTime = entry->lastWriteTime.high;
    SetFileTime(file, NULL, NULL, &time);
}

// Copies the entry's stored bytes to the new file; done receives the bytes written.
ResultCode CopyStoredBytes(UpdateContext* context, ByteSource* package, ByteSink* file, const FileEntry* entry,
                           uint32_t* done)
{
    uint8_t piece[ADD_PIECE_SIZE];
    uint32_t remaining = entry->dataSize;
    uint32_t position = entry->dataOffset;
    for (;;) {
        uint32_t size = remaining < ADD_PIECE_SIZE ? remaining : ADD_PIECE_SIZE;
        remaining -= size;
        if (!SourceRead(package, position, piece, size))
            return StreamFailed(context, ERR_PACKAGE_READ, package, NULL, file);
        position += size;
        *done += size;
        if (!SinkWrite(file, piece, size)) return StreamFailed(context, ERR_WRITE, package, NULL, file);
        ReportProgress(context->progress, ProgressValue(*done, entry->dataSize));
        if (remaining == 0) return RESULT_OK;
        if (IsCancelled(context->progress)) return RESULT_CANCELLED;
    }
}

// Rebuilds the entry's file from the record its data holds, against oldFile: its base, or an empty
// file. The decoder reports the progress, the last value included.
ResultCode DecodeStoredRecord(UpdateContext* context, ByteSource* package, ByteSink* file, const FileEntry* entry,
                              ByteSource* oldFile)
{
    DiffDecoder decoder = {context->memory, 0, {}, {}};
    ResultCode result = DecodeDiffRecord(&decoder, package, entry->dataOffset, entry->dataSize, oldFile, file,
                                         context->progress);
    return result == RESULT_OK ? result : StreamFailed(context, result, package, oldFile, file);
}

// The base's bytes as they were before the run: an updated file's lie in its backup by now.
HANDLE OpenAddBase(UpdateContext* context, const AddBase* base)
{
    FilePath path;
    BOOL made = base->movedAside ? MakeBackupFilePath(&context->folder, base->name, context->oldVersion, &path)
                                 : JoinFilePath(&path, &context->folder, base->name);
    return made ? OpenForReadW(path.wide, 0) : INVALID_HANDLE_VALUE;
}

}  // namespace

ResultCode UpdateFile(UpdateContext* context, ByteSource* package, const FileEntry* entry)
{
    context->systemError = 0;
    FilePath path;
    FilePath backup;
    if (!MakeEntryPaths(context, entry->name, &path, &backup)) return ERR_RENAME;
    ResultCode result = JournalAhead(context, STEP_UPDATE, entry->name, &backup);
    if (result == RESULT_OK) result = MoveAsideAndRecord(context, &path, &backup, ERR_RENAME);
    if (result != RESULT_OK) return result;
    SendTextEvent(context->events, EV_UPDATING_FILE, path.text);

    ScopedHandle oldFile(OpenForReadW(backup.wide, 0));
    if (!oldFile.IsValid()) return Failed(context, ERR_OLD_OPEN);
    ScopedHandle newFile(CreateForWriteW(path.wide, 0));
    if (!newFile.IsValid()) return Failed(context, ERR_NEW_OPEN);
    // Stored offsets are refused, not followed to some other place in the file, where they pass 2^31.
    if (!IsReachableOffset(entry->dataOffset)) return ERR_PACKAGE_READ;

    // An old file whose size cannot be had counts as 0 bytes for the cap on the decoder's buffer.
    OldFileReader oldSource;
    OpenOldFileReader(&oldSource, oldFile.handle, &context->buffers);
    NewFileWriter newSink;
    OpenNewFileWriter(&newSink, newFile.handle, &context->buffers);
    DiffDecoder decoder = {context->memory, 0, {}, {}};
    result = DecodeDiffRecord(&decoder, package, entry->dataOffset, entry->dataSize, &oldSource.readAhead.source,
                              &newSink.writeBehind.sink, context->progress);
    result = FinishNewFile(&newSink, result);
    if (result != RESULT_OK)
        return StreamFailed(context, result, package, &oldSource.readAhead.source, &newSink.writeBehind.sink);
    SetLastWriteTime(newFile.handle, entry);
    return RESULT_OK;
}

ResultCode AddFile(UpdateContext* context, ByteSource* package, const FileEntry* entry, const AddBase* base)
{
    context->systemError = 0;
    FilePath path;
    FilePath backup;
    if (!JoinFilePath(&path, &context->folder, entry->name)) return ERR_NEW_OPEN;

    // A file already at the path is the user's: it is moved to its backup name like an updated
    // file, so that a rollback brings it back instead of leaving the path empty.
    if (IsExistingFileW(path.wide)) {
        if (!MakeBackupFilePath(&context->folder, entry->name, context->oldVersion, &backup)) return ERR_RENAME;
        ResultCode result = JournalAhead(context, STEP_REPLACE, entry->name, &backup);
        if (result == RESULT_OK) result = MoveAsideAndRecord(context, &path, &backup, ERR_NEW_OPEN);
        if (result != RESULT_OK) return result;
    } else {
        ResultCode result = JournalAhead(context, STEP_ADD, entry->name, NULL);
        if (result != RESULT_OK) return result;
        if (JournalAdd(context->journal, path.text) < 0) return ERR_NEW_OPEN;
    }
    SendTextEvent(context->events, EV_ADDING_FILE, path.text);

    ScopedHandle baseFile(INVALID_HANDLE_VALUE);
    OldFileReader baseSource;
    ByteSource noOldFile;
    MemorySourceInit(&noOldFile, "", 0);
    ByteSource* oldFile = &noOldFile;
    if (entry->storage == ADD_STORAGE_BASE_RECORD) {
        if (base == NULL || base->name == NULL) return ERR_PACKAGE_READ;
        baseFile.handle = OpenAddBase(context, base);
        if (!baseFile.IsValid()) return Failed(context, ERR_OLD_OPEN);
        OpenOldFileReader(&baseSource, baseFile.handle, &context->buffers);
        oldFile = &baseSource.readAhead.source;
    }
    ScopedHandle file(CreateForWriteW(path.wide, 0));
    if (!file.IsValid()) return CreateFailed(context, &path);
    if (!IsReachableOffset(entry->dataOffset)) return ERR_PACKAGE_READ;

    NewFileWriter sink;
    OpenNewFileWriter(&sink, file.handle, &context->buffers);
    ResultCode result = RESULT_CANCELLED;
    if (entry->storage != ADD_STORAGE_RAW) {
        if (!IsCancelled(context->progress))
            result = DecodeStoredRecord(context, package, &sink.writeBehind.sink, entry, oldFile);
        else ReportProgress(context->progress, 0);
        result = FinishNewFile(&sink, result);
    } else {
        uint32_t done = 0;
        if (!IsCancelled(context->progress))
            result = CopyStoredBytes(context, package, &sink.writeBehind.sink, entry, &done);
        result = FinishNewFile(&sink, result);
        ReportProgress(context->progress, ProgressValue(done, entry->dataSize));
    }
    if (result == ERR_WRITE) context->systemError = sink.writeBehind.sink.systemError;
    if (result == RESULT_OK) SetLastWriteTime(file.handle, entry);
    return result;
}

ResultCode RemoveFile(UpdateContext* context, const char* name)
{
    context->systemError = 0;
    FilePath path;
    FilePath backup;
    if (!MakeEntryPaths(context, name, &path, &backup)) return ERR_RENAME;
    SendTextEvent(context->events, EV_DELETING_FILE, path.text);
    ReportProgress(context->progress, 0);
    // A long list of removals is cancelled between its files, as a large file is between its pieces.
    if (IsCancelled(context->progress)) return RESULT_CANCELLED;
    ResultCode result = JournalAhead(context, STEP_REMOVE, name, &backup);
    if (result == RESULT_OK) result = MoveAsideAndRecord(context, &path, &backup, ERR_RENAME);
    if (result != RESULT_OK) return result;
    ReportProgress(context->progress, 1000);
    return RESULT_OK;
}
