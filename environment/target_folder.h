// Finds the folder the product is installed in and stores it in targetFolder.
#ifndef ZEV_TARGET_FOLDER_H
#define ZEV_TARGET_FOLDER_H

#include "app/app_state.h"

struct BaseFolders {
    char path[BASE_FOLDER_COUNT][ZEV_MAX_PATH];
};

void BuildBaseFolders(AppState* app, BaseFolders* baseFolders);
void GetShellVersion(const char* fileName, VS_FIXEDFILEINFO* info);
ResultCode ResolveTargetFolder(HANDLE package, AppState* app, const BaseFolders* baseFolders);

#endif
