/*
 * Builds the backup name "<name>.<oldVersion>.old", optionally after a folder prefix, into a
 * caller's buffer or a FilePath. MakeBackupName is MakeBackupPath with an empty folder, and
 * MakeBackupFilePath joins that bare name to the folder.
 */
#include "engine/backup_name.h"

#include <string.h>

#include "package/package_format.h"
#include "support/path_text.h"

BOOL MakeBackupName(const char* name, const char* oldVersion, char* output, size_t capacity)
{
    return MakeBackupPath("", name, oldVersion, output, capacity);
}

BOOL MakeBackupPath(const char* folder, const char* name, const char* oldVersion, char* output,
                    size_t capacity)
{
    if (capacity == 0) return FALSE;
    if (!CopyText(output, capacity, folder)) {
        output[0] = '\0';
        return FALSE;
    }
    // Only the text after the folder is sanitized, so the folder prefix is kept exactly as given.
    char* backupName = output + strlen(output);
    if (!AppendText(output, capacity, name) || !AppendText(output, capacity, ".") ||
        !AppendText(output, capacity, oldVersion) || !AppendText(output, capacity, ".old")) {
        output[0] = '\0';
        return FALSE;
    }
    SanitizeFileName(backupName, '_');
    return TRUE;
}

BOOL MakeBackupFilePath(const FolderPath* folder, const char* name, const char* oldVersion, FilePath* backup)
{
    char backupName[ZEV_MAX_PATH];
    if (MakeBackupName(name, oldVersion, backupName, sizeof(backupName))) return JoinFilePath(backup, folder, backupName);
    // Both forms are emptied so that neither holds a leftover path.
    backup->text[0] = '\0';
    backup->wide[0] = L'\0';
    return FALSE;
}
