// `zevpack recover`: undoes an update that was cut short (for instance when the machine stopped
// during it), from the journal the updater keeps in the folder, or, for a folder without one, by
// putting the updater's backups ("<name>.<old version>.old") back in place.
#ifndef ZEV_AUTHORING_RECOVER_H
#define ZEV_AUTHORING_RECOVER_H

#include <string>
#include <utility>
#include <vector>

namespace zev {

struct RecoverResult {
    std::vector<std::pair<std::string, std::string>> moved;  // backup -> restored name (relative, UTF-8)
    std::vector<std::string> removed;  // files the update had created, deleted (relative, UTF-8)
    std::vector<std::string> problems;
    bool finished = false;  // the journal says the update took its last step: nothing was undone
};

// True when `folder` holds the updater's journal.
bool HasUpdateJournal(const std::string& folder);

// Undoes what the journal in `folder` names, last step first, as the updater itself does when it
// is run again: backups moved back, files the update created deleted, nothing else touched; then
// the journal is deleted. A journal that is damaged or names anything outside the folder is a
// problem and nothing is changed. With dryRun nothing is changed.
RecoverResult RecoverFromJournal(const std::string& folder, bool dryRun);

// Finds every backup of `oldVersion` (UTF-8) below `folder` and moves it onto its original name,
// replacing what is there. With dryRun nothing is changed. The suffix is built as the updater
// builds it: the old version in code page 932 with / : , ; * ? " < > | replaced by '_', double-byte
// characters left whole. Names that had such characters themselves cannot be told apart from
// their replacements; such a backup is restored under the replaced name.
RecoverResult RecoverBackups(const std::string& folder, const std::string& oldVersion, bool dryRun);

}  // namespace zev

#endif
