/*
 * Builds a file's path in both forms, code page 932 text and UTF-16, from a FolderPath and a
 * relative name, and makes the folder's text as shown in the log.
 */
#include "support/folder_path.h"

#include "support/code_page.h"
#include "support/path_text.h"
#include "support/wide_path.h"

BOOL JoinFilePath(FilePath* path, const FolderPath* folder, const char* name)
{
    BOOL joined = JoinPath(path->text, sizeof(path->text), folder->text, name);
    // When the folder has a wide form, the name is joined to it; otherwise the whole joined text
    // is converted.
    if (joined && folder->wide != NULL) joined = JoinFolderAndName(path->wide, MAX_PATH, folder->wide, name);
    else if (joined) joined = TextToWide(path->text, path->wide, MAX_PATH);
    if (joined) return TRUE;
    // Both forms are cleared, so a failed join leaves no half-built path behind.
    path->text[0] = '\0';
    path->wide[0] = L'\0';
    return FALSE;
}

BOOL MakeShownFolder(const WCHAR* folder, char* text)
{
    // One byte more than a text can take: what is cut shows as too long.
    char shown[PATH_TEXT_SIZE + 1];
    WideToShownText(folder, shown, sizeof(shown));
    if (CopyText(text, PATH_TEXT_SIZE, shown)) return TRUE;
    text[0] = '\0';
    return FALSE;
}
