// What is accepted as a folder typed by the user (or given for one): the checks of the folder
// dialog, kept in one place for every way the folder may come.
#ifndef ZEV_FOLDER_ENTRY_H
#define ZEV_FOLDER_ENTRY_H

#include <windows.h>

enum FolderEntryCheck {
    FOLDER_ENTRY_ACCEPTED,
    FOLDER_ENTRY_EMPTY,
    FOLDER_ENTRY_NOT_FOUND,
};

// Drops one trailing backslash from folder, in place, then tests that the path exists (a file
// counts too). An empty entry is not looked for.
FolderEntryCheck CheckFolderEntry(WCHAR* folder);

#endif
