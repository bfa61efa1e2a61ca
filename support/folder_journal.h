// Writes the folder's journal (folder_journal_format.h): created hidden before the first change,
// each step appended and flushed to disk before it is taken, removed when the run has ended on
// its own.
#ifndef ZEV_FOLDER_JOURNAL_H
#define ZEV_FOLDER_JOURNAL_H

#include <windows.h>

#include "support/folder_journal_format.h"
#include "support/folder_path.h"

struct FolderJournal {
    HANDLE file;        // INVALID_HANDLE_VALUE when none is open
    DWORD systemError;  // GetLastError() of the last call that failed
};

// The journal's full path in folder; FALSE when it does not fit.
BOOL MakeFolderJournalPath(const FolderPath* folder, FilePath* path);
// Creates the journal in folder with its header, on disk when this returns TRUE. Kept open without
// sharing: a second updater on the same folder cannot take it for an interrupted run.
BOOL CreateFolderJournal(FolderJournal* journal, const FolderPath* folder);
// Appends one step, on disk when this returns TRUE.
BOOL AppendJournalStep(FolderJournal* journal, JournalStep step, const char* name, const char* backup);
void CloseFolderJournal(FolderJournal* journal);
// Deletes the journal of folder; FALSE when one is still there.
BOOL RemoveFolderJournal(const FolderPath* folder);

#endif
