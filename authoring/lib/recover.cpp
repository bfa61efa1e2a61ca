/*
 * Puts a folder back as it was before a cut-short update, in one of two ways. RecoverFromJournal
 * reads the whole journal before touching anything and returns on any read problem. Otherwise it
 * undoes the entries from last to first through UndoStep, unless a done step shows the update
 * finished, and deletes the journal only outside a dry run when no problem was recorded.
 * RecoverBackups instead walks the folder and renames each file whose case-folded name ends in the
 * version's backup suffix onto the name without it. Both report moves, removals and problems in
 * one RecoverResult.
 */
#include "authoring/lib/recover.h"

#include "authoring/lib/cp932.h"
#include "authoring/lib/entry_names.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/tree_walk.h"
#include "support/folder_journal_format.h"

namespace zev {

namespace {

std::string JournalPath(const std::string& folder)
{
    return PathToUtf8(PathFromUtf8(folder) / FOLDER_JOURNAL_NAME);
}

// The journal's entries, first to last; false when it is damaged or leads out of the folder. A
// last entry cut short is a step that was never taken.
bool ReadJournal(const Bytes& bytes, std::vector<JournalEntry>& entries)
{
    ByteSource source;
    MemorySourceInit(&source, bytes.data(), uint32_t(bytes.size()));
    uint32_t position;
    JournalRead read = ReadJournalHeader(&source, &position);
    JournalEntry entry;
    // The header's result gates the loop: anything but JOURNAL_ENTRY from it skips the entries.
    // The function returns whichever read ended the loop, so only a clean JOURNAL_END counts as a
    // whole journal.
    while (read == JOURNAL_ENTRY && (read = ReadJournalEntry(&source, &position, &entry)) == JOURNAL_ENTRY)
        entries.push_back(entry);
    return read == JOURNAL_END;
}

// A name of the journal (code page 932, backslashes) as a relative UTF-8 path.
std::string TreeName(const char* name)
{
    std::string utf8 = Cp932ToUtf8(name);
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return utf8;
}

void UndoStep(const std::string& folder, const JournalEntry& entry, bool dryRun, RecoverResult& result)
{
    const std::string name = TreeName(entry.name);
    const std::string path = PathToUtf8(PathFromUtf8(folder) / PathFromUtf8(name));
    if (entry.step == STEP_ADD) {
        // An added file that is already gone needs nothing and is not reported.
        if (!IsRegularFile(path)) return;
        // In a dry run the delete is skipped but the file is still listed as removed.
        if (!dryRun && !RemoveFileQuietly(path)) result.problems.push_back("cannot delete " + path);
        else result.removed.push_back(name);
        return;
    }
    const std::string backup = TreeName(entry.backup);
    const std::string backupPath = PathToUtf8(PathFromUtf8(folder) / PathFromUtf8(backup));
    if (!IsRegularFile(backupPath)) return;  // never made, or already back
    // A removal left nothing at its name: whatever stands there now is not the update's.
    if (entry.step == STEP_REMOVE && std::filesystem::exists(PathFromUtf8(path))) {
        result.problems.push_back(path + " exists: " + backup + " not moved back");
        return;
    }
    try {
        // Any step other than add or remove moves the backup onto the name without checking what
        // stands there; a dry run lists the move without making it.
        if (!dryRun) RenameFile(backupPath, path);
        result.moved.emplace_back(backup, name);
    } catch (const FileError& error) {
        result.problems.push_back(error.what());
    }
}

}  // namespace

bool HasUpdateJournal(const std::string& folder)
{
    return IsRegularFile(JournalPath(folder));
}

RecoverResult RecoverFromJournal(const std::string& folder, bool dryRun)
{
    RecoverResult result;
    const std::string journalPath = JournalPath(folder);
    std::vector<JournalEntry> entries;
    try {
        if (!ReadJournal(ReadWholeFile(journalPath), entries))
            result.problems.push_back(journalPath + ": damaged, or names a file outside the folder; nothing changed");
    } catch (const std::exception& error) {
        result.problems.push_back(error.what());
    }
    // Any read failure returns here, so a damaged journal leaves the folder and the journal
    // untouched.
    if (!result.problems.empty()) return result;
    // A done entry anywhere marks the update finished; nothing is undone then, but the journal is
    // still deleted below.
    for (const JournalEntry& entry : entries)
        if (entry.step == STEP_DONE) result.finished = true;
    if (!result.finished)
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) UndoStep(folder, *entry, dryRun, result);
    // A problem from any step keeps the journal, so HasUpdateJournal still finds it for another
    // run.
    if (!dryRun && result.problems.empty() && !RemoveFileQuietly(journalPath))
        result.problems.push_back("cannot delete " + journalPath);
    return result;
}

RecoverResult RecoverBackups(const std::string& folder, const std::string& oldVersion, bool dryRun)
{
    RecoverResult result;
    const std::string version = Utf8ToCp932(oldVersion, "old version", Cp932Use::Name);
    // The suffix is built the same way on each name: sanitized CP932, back to UTF-8, case-folded.
    // For example, old version 1.2 gives ".1.2.old".
    const std::string suffix = FoldCase(Cp932ToUtf8("." + SanitizeFileName(version) + ".old"));
    const Tree tree = WalkTree(folder, {});
    for (const TreeFile& file : tree.files) {
        const std::string folded = FoldCase(file.name);
        // A name no longer than the suffix is skipped, so a file named only ".1.2.old" at the top
        // is left alone.
        if (folded.size() <= suffix.size() || folded.compare(folded.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string original = file.name.substr(0, file.name.size() - suffix.size());
        // A suffix right after a separator leaves no file name: "sub/.1.2.old" would give "sub/",
        // so it is skipped.
        if (original.back() == '/') continue;
        if (!dryRun) {
            try {
                RenameFile(file.path, PathToUtf8(PathFromUtf8(folder) / PathFromUtf8(original)));
            } catch (const FileError& error) {
                result.problems.push_back(error.what());
                // A failed rename is reported and not listed as moved, and the walk goes on with
                // the next file.
                continue;
            }
        }
        result.moved.emplace_back(file.name, original);
    }
    return result;
}

}  // namespace zev
