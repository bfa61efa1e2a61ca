#include "engine/rollback.h"

#include <string.h>

#include "engine/backup_name.h"
#include "package/package_format.h"
#include "support/file_io.h"
#include "support/path_text.h"

namespace {

// Where a recorded path lies, as the operations built it: in the target folder under the name
// relative to it, so that a name whose folder part was sanitized (lib/data.bin) finds its backup
// again and a folder that code page 932 cannot write is reached by its own name. A path outside
// the target folder lies in its own folder (outside receives its text) under its file name.
const char* PlaceRecorded(const char* recorded, const FolderPath* folder, FolderPath* place, char* outside)
{
    *place = *folder;
    size_t folderLength = strlen(folder->text);
    if (folderLength > 0 && strncmp(recorded, folder->text, folderLength) == 0) return recorded + folderLength;
    if (!CopyText(outside, PATH_TEXT_SIZE, recorded)) return NULL;
    const char* name = FindFileName(recorded);
    outside[name - recorded] = '\0';
    place->text = outside;
    place->wide = NULL;
    return name;
}

}  // namespace

// Walks every recording from the first: a path recorded twice (an added file named twice) is
// undone by the first recording bringing back the backup the second one made, and the second
// removing it again.
void RollBackFiles(const RestoreJournal* journal, const FolderPath* folder, const char* oldVersion)
{
    for (int i = 0; i < JournalCount(journal); ++i) {
        FolderPath place;
        char outside[PATH_TEXT_SIZE];
        const char* name = PlaceRecorded(JournalGet(journal, i), folder, &place, outside);
        FilePath path;
        FilePath backup;
        if (name == NULL || !JoinFilePath(&path, &place, name)) continue;
        if (FileExistsW(path.wide)) DeletePathW(path.wide);
        if (MakeBackupFilePath(&place, name, oldVersion, &backup) && FileExistsW(backup.wide))
            MovePathW(backup.wide, path.wide);
    }
}

void DeleteBackupFiles(const RestoreJournal* journal, const FolderPath* folder, const char* oldVersion)
{
    for (int i = 0; i < JournalCount(journal); ++i) {
        FolderPath place;
        char outside[PATH_TEXT_SIZE];
        const char* name = PlaceRecorded(JournalGet(journal, i), folder, &place, outside);
        FilePath backup;
        if (name != NULL && MakeBackupFilePath(&place, name, oldVersion, &backup) && FileExistsW(backup.wide))
            DeletePathW(backup.wide);
    }
}
