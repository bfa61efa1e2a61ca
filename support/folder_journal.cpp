/*
 * Keeps the journal file of a folder. CreateFolderJournal opens it and writes its header,
 * AppendJournalStep writes each encoded entry, and CloseFolderJournal releases the handle. Every
 * write is whole and flushed before success is reported, and each failure leaves an error code in
 * systemError.
 */
#include "support/folder_journal.h"

#include "support/file_io.h"
#include "support/path_text.h"

namespace {

BOOL Fail(FolderJournal* journal)
{
    journal->systemError = GetLastError();
    return FALSE;
}

// Written through to the disk, so that a power cut right after it still finds it there.
BOOL WriteThrough(FolderJournal* journal, const void* bytes, DWORD size)
{
    // A write that has not been flushed counts as failed, so a step is never reported as recorded
    // while it is still held only in the system's caches.
    if (!WriteExact(journal->file, bytes, size) || !FlushFileBuffers(journal->file)) return Fail(journal);
    return TRUE;
}

}  // namespace

BOOL MakeFolderJournalPath(const FolderPath* folder, FilePath* path)
{
    return JoinFilePath(path, folder, FOLDER_JOURNAL_NAME);
}

BOOL CreateFolderJournal(FolderJournal* journal, const FolderPath* folder)
{
    // Reset first, so that after a failure before the open the journal holds no handle and
    // CloseFolderJournal does nothing.
    journal->file = INVALID_HANDLE_VALUE;
    journal->systemError = 0;
    FilePath path;
    if (!MakeFolderJournalPath(folder, &path)) {
        // The path does not fit, and no platform call has failed, so an error code is supplied
        // here.
        journal->systemError = ERROR_FILENAME_EXCED_RANGE;
        return FALSE;
    }
    journal->file = CreateHiddenForWriteW(path.wide, 0);
    if (journal->file == INVALID_HANDLE_VALUE) return Fail(journal);
    uint8_t header[FOLDER_JOURNAL_HEADER_SIZE];
    WriteJournalHeader(header);
    if (WriteThrough(journal, header, sizeof(header))) return TRUE;
    // A journal whose header did not reach the disk is closed and then deleted, so no headerless
    // journal is left in the folder.
    CloseFolderJournal(journal);
    DeletePathW(path.wide);
    return FALSE;
}

BOOL AppendJournalStep(FolderJournal* journal, JournalStep step, const char* name, const char* backup)
{
    uint8_t entry[FOLDER_JOURNAL_ENTRY_MAX];
    size_t size = EncodeJournalEntry(step, name, backup, entry);
    // EncodeJournalEntry gives 0 when a name is too long, and nothing is written in that case.
    if (size == 0) {
        journal->systemError = ERROR_FILENAME_EXCED_RANGE;
        return FALSE;
    }
    return WriteThrough(journal, entry, (DWORD)size);
}

void CloseFolderJournal(FolderJournal* journal)
{
    if (journal->file != INVALID_HANDLE_VALUE) CloseHandle(journal->file);
    journal->file = INVALID_HANDLE_VALUE;
}

BOOL RemoveFolderJournal(const FolderPath* folder)
{
    FilePath path;
    // If no journal path fits in this folder, no journal could have been created there, so there
    // is nothing to remove.
    if (!MakeFolderJournalPath(folder, &path)) return TRUE;
    // A failed delete still counts as success when the file is already gone.
    return DeletePathW(path.wide) || !FileExistsW(path.wide);
}
