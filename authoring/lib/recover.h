// `zevpack recover`: puts the updater's backups ("<name>.<old version>.old") back in place, for a
// folder left half-updated (for instance when the machine stopped during an update).
#ifndef ZEV_AUTHORING_RECOVER_H
#define ZEV_AUTHORING_RECOVER_H

#include <string>
#include <utility>
#include <vector>

namespace zev {

struct RecoverResult {
    std::vector<std::pair<std::string, std::string>> moved;  // backup -> restored name (relative, UTF-8)
    std::vector<std::string> problems;
};

// Finds every backup of `oldVersion` (UTF-8) below `folder` and moves it onto its original name,
// replacing what is there. With dryRun nothing is changed. The suffix is built as the updater
// builds it: the old version in code page 932 with / : , ; * ? " < > | replaced by '_', double-byte
// characters left whole. Names that had such characters themselves cannot be told apart from
// their replacements; such a backup is restored under the replaced name.
RecoverResult RecoverBackups(const std::string& folder, const std::string& oldVersion, bool dryRun);

}  // namespace zev

#endif
