/*
 * Normalizes a folder entry in place and tells an empty entry apart from a path that exists and
 * one that does not.
 */
#include "support/folder_entry.h"

#include "support/file_io.h"
#include "support/wide_path.h"

FolderEntryCheck CheckFolderEntry(WCHAR* folder)
{
    int length = lstrlenW(folder);
    if (length == 0) return FOLDER_ENTRY_EMPTY;
    if (EndsWithBackslashW(folder)) folder[length - 1] = L'\0';
    return FileExistsW(folder) ? FOLDER_ENTRY_ACCEPTED : FOLDER_ENTRY_NOT_FOUND;
}
