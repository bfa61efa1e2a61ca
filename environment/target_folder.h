// Finds the folder the product is installed in, from the package's folder-source block.
#ifndef ZEV_TARGET_FOLDER_H
#define ZEV_TARGET_FOLDER_H

#include <windows.h>

#include "package/package_blocks.h"

// Folders are kept in UTF-16, so that they may hold any character; ZEV_MAX_PATH units each.
struct BaseFolders {
    WCHAR path[BASE_FOLDER_COUNT][ZEV_MAX_PATH];
};

// How the user is asked for the folder when the package says so: the answer goes into folder
// (ZEV_MAX_PATH units, which hold the folder suggested so far). RESULT_OK when a folder was
// accepted, RESULT_CANCELLED when the user declined; any other result means no one was asked.
struct FolderPrompt {
    ResultCode (*ask)(void* context, WCHAR* folder);
    void* context;
};

// owner: the window the shell may use for its own messages.
void BuildBaseFolders(HWND owner, BaseFolders* baseFolders);
void GetShellVersion(const char* fileName, VS_FIXEDFILEINFO* info);
// Stores the folder, ending with a backslash, in targetFolder (ZEV_MAX_PATH units). The package's
// names are code page 932; the registry and INI values are read as UTF-16 on the NT family, through
// the ANSI calls on the 9x family.
ResultCode ResolveTargetFolder(const FolderSourceBlock* source, const BaseFolders* baseFolders,
                               const FolderPrompt* prompt, WCHAR* targetFolder);

#endif
