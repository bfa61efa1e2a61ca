// Entry names as the updater sees them: code page 932, backslash separated, relative to the
// target folder, and the backup names it makes from them.
#ifndef ZEV_AUTHORING_ENTRY_NAMES_H
#define ZEV_AUTHORING_ENTRY_NAMES_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zev {

class NameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Converts a tree name (UTF-8, '/' separated) to an entry name. Throws NameError, naming the
// file, for a name that Windows or the updater cannot use: characters outside code page 932,
// characters Windows forbids, device names, parts ending in a dot or blank, over 255 bytes.
std::string EntryName(const std::string& treeName);

// Checks that the full path (and for update and delete entries the backup path) fits in the
// updater's 260-byte path buffers under a target folder of `folderLength` bytes; an empty
// `oldVersion` means the entry gets no backup. Also refuses reserved backup characters in the
// folder part of a backed-up name (its backup would be looked for in another folder).
void CheckEntryPath(const std::string& entryName, const std::string& treeName, uint32_t folderLength,
                    const std::string& oldVersion);

// Replaces / : , ; * ? " < > | with `replacement`, stepping over double-byte characters.
std::string SanitizeFileName(const std::string& cp932, char replacement = '_');
// "<name>.<old version>.old", sanitized as a whole.
std::string BackupName(const std::string& name, const std::string& oldVersion);

// Folds ASCII letters of a UTF-8 name to lower case: names that differ only so are one file on
// Windows. (Not for code page 932 text, whose trail bytes may be letters.)
std::string FoldCase(const std::string& name);

// The tree name (UTF-8, '/') of an entry name (code page 932, '\'), folded as FoldCase folds it.
std::string FoldedTreeName(const std::string& entryName);

}  // namespace zev

#endif
