// The folder of an update and the files in it, named two ways: as the texts name them (code page
// 932: the log, the journals, the package's names; '?' for each character 932 cannot write) and as
// the file calls take them (UTF-16, any character).
#ifndef ZEV_FOLDER_PATH_H
#define ZEV_FOLDER_PATH_H

#include <windows.h>

// The text of a path whose UTF-16 form fits MAX_PATH units: two bytes at most for each unit.
#define PATH_TEXT_SIZE (2 * MAX_PATH)

struct FolderPath {
    const char* text;   // ends with a backslash
    const WCHAR* wide;  // the same folder; null where the text names it
};

// A file of the folder. The limit is that of the file calls: MAX_PATH UTF-16 units, the terminator
// included, whatever the characters take in code page 932.
struct FilePath {
    char text[PATH_TEXT_SIZE];
    WCHAR wide[MAX_PATH];
};

// folder, then name (code page 932, relative to it). FALSE, and both forms empty, when the path
// does not fit or the name does not convert.
BOOL JoinFilePath(FilePath* path, const FolderPath* folder, const char* name);
// The text of folder (at most MAX_PATH units) as the log shows it, into PATH_TEXT_SIZE bytes;
// FALSE, and text empty, when it does not fit.
BOOL MakeShownFolder(const WCHAR* folder, char* text);

#endif
