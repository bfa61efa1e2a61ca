#include "engine/rollback.h"

#include <string.h>

#include "app/app_state.h"
#include "engine/backup_name.h"
#include "support/file_io.h"
#include "support/path_text.h"
#include "support/restore_journal.h"

namespace {

// The backup of a recorded path, built the way the operations built it: from the target folder
// and the name relative to it, so that a name whose folder part was sanitized (lib/data.bin)
// is found again. A path outside the target folder keeps its drive and folder and gets the
// backup name of its file name.
BOOL MakeRecordedBackupPath(const char* path, char* backupPath)
{
    const char* folder = g_app.targetFolder;
    size_t folderLength = strlen(folder);
    if (folderLength > 0 && strncmp(path, folder, folderLength) == 0)
        return MakeBackupPath(folder, path + folderLength, g_app.oldVersion, backupPath, ZEV_MAX_PATH);

    char pathFolder[ZEV_MAX_PATH];
    if (!CopyText(pathFolder, sizeof(pathFolder), path)) return FALSE;
    const char* fileName = FindFileName(path);
    pathFolder[fileName - path] = '\0';
    return MakeBackupPath(pathFolder, fileName, g_app.oldVersion, backupPath, ZEV_MAX_PATH);
}

}  // namespace

// Walks every recording from the first: a path recorded twice (an added file named twice) is
// undone by the first recording bringing back the backup the second one made, and the second
// removing it again.
void RollBackFiles(void)
{
    for (int i = 0; i < JournalCount(g_app.journal); ++i) {
        const char* path = JournalGet(g_app.journal, i);
        if (FileExists(path)) DeleteFileA(path);
        char backupPath[ZEV_MAX_PATH];
        if (MakeRecordedBackupPath(path, backupPath) && FileExists(backupPath)) MoveFileA(backupPath, path);
    }
}

void DeleteBackupFiles(void)
{
    for (int i = 0; i < JournalCount(g_app.journal); ++i) {
        char backupPath[ZEV_MAX_PATH];
        if (MakeRecordedBackupPath(JournalGet(g_app.journal, i), backupPath) && FileExists(backupPath))
            DeleteFileA(backupPath);
    }
}
