#include "support/folder_entry.h"

#include <string.h>

#include "support/file_io.h"
#include "support/path_text.h"

FolderEntryCheck CheckFolderEntry(char* folder)
{
    size_t length = strlen(folder);
    if (length == 0) return FOLDER_ENTRY_EMPTY;
    // The second byte of a double-byte character such as ソ is no separator: cutting it would
    // name another folder.
    if (EndsWithBackslash(folder)) folder[length - 1] = '\0';
    return FileExists(folder) ? FOLDER_ENTRY_ACCEPTED : FOLDER_ENTRY_NOT_FOUND;
}
