#include "engine/rollback.h"

#include <string.h>

#include "engine/backup_name.h"
#include "package/package_format.h"
#include "support/file_io.h"
#include "support/path_text.h"

namespace {

// The backup of a recorded path, built the way the operations built it: from the target folder
// and the name relative to it, so that a name whose folder part was sanitized (lib/data.bin)
// is found again. A path outside the target folder keeps its drive and folder and gets the
// backup name of its file name.
BOOL MakeRecordedBackupPath(const char* path, const char* folder, const char* oldVersion, char* backupPath)
{
    size_t folderLength = strlen(folder);
    if (folderLength > 0 && strncmp(path, folder, folderLength) == 0)
        return MakeBackupPath(folder, path + folderLength, oldVersion, backupPath, ZEV_MAX_PATH);

    char pathFolder[ZEV_MAX_PATH];
    if (!CopyText(pathFolder, sizeof(pathFolder), path)) return FALSE;
    const char* fileName = FindFileName(path);
    pathFolder[fileName - path] = '\0';
    return MakeBackupPath(pathFolder, fileName, oldVersion, backupPath, ZEV_MAX_PATH);
}

}  // namespace

// Walks every recording from the first: a path recorded twice (an added file named twice) is
// undone by the first recording bringing back the backup the second one made, and the second
// removing it again.
void RollBackFiles(const RestoreJournal* journal, const char* targetFolder, const char* oldVersion)
{
    for (int i = 0; i < JournalCount(journal); ++i) {
        const char* path = JournalGet(journal, i);
        if (FileExists(path)) DeletePath(path);
        char backupPath[ZEV_MAX_PATH];
        if (MakeRecordedBackupPath(path, targetFolder, oldVersion, backupPath) && FileExists(backupPath))
            MovePath(backupPath, path);
    }
}

void DeleteBackupFiles(const RestoreJournal* journal, const char* targetFolder, const char* oldVersion)
{
    for (int i = 0; i < JournalCount(journal); ++i) {
        char backupPath[ZEV_MAX_PATH];
        if (MakeRecordedBackupPath(JournalGet(journal, i), targetFolder, oldVersion, backupPath) &&
            FileExists(backupPath))
            DeletePath(backupPath);
    }
}
