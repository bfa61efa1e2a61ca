/*
 * Converts UTF-8 tree names into the code page 932, backslash-separated entry names the updater
 * uses, and refuses any name that Windows could not create. It also checks that a name, and its
 * backup name, fit within the path limit. EntryName converts first, then walks the converted bytes
 * one part at a time, keeping each double-byte character whole so that a trail byte is never
 * mistaken for a separator or a forbidden character. BackupName and CheckEntryPath both go through
 * SanitizeFileName, which runs the global SanitizeFileName on a copy. FoldCase and FoldedTreeName
 * give case-folded keys for comparing names the way Windows does.
 */
#include "authoring/lib/entry_names.h"

#include <cstring>

#include "authoring/lib/cp932.h"
#include "package/package_format.h"
#include "support/path_text.h"

namespace zev {

namespace {

// Only the text before the first dot is compared, after case folding, so "CON.txt" and
// "Aux.tar.gz" are device names too. "com1" to "com9" and "lpt1" to "lpt9" are recognised by their
// fourth character, so "com0" and "com10" are not.
bool IsDeviceName(std::string part)
{
    size_t dot = part.find('.');
    if (dot != std::string::npos) part.erase(dot);
    part = FoldCase(part);
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "clock$"};
    for (const char* device : kDevices)
        if (part == device) return true;
    return part.size() == 4 && (part.compare(0, 3, "com") == 0 || part.compare(0, 3, "lpt") == 0) &&
           part[3] >= '1' && part[3] <= '9';
}

}  // namespace

std::string EntryName(const std::string& treeName)
{
    std::string name;
    try {
        // A name with characters outside code page 932 comes out as a NameError that carries the
        // converter's message.
        name = Utf8ToCp932(treeName, treeName, Cp932Use::Name);
    } catch (const ConversionError& error) {
        throw NameError(error.what());
    }
    std::string part;
    std::string entry;
    // Runs at each '/' and once at the end, so "a//b" and a leading or trailing '/' produce an
    // empty part and are refused.
    auto finishPart = [&]() {
        if (part.empty()) throw NameError(treeName + ": empty name part");
        if (part.back() == '.' || part.back() == ' ')
            throw NameError(treeName + ": a name part ending in a dot or blank cannot be created on Windows");
        if (IsDeviceName(part)) throw NameError(treeName + ": '" + part + "' is a device name on Windows");
        part.clear();
    };
    for (size_t i = 0; i < name.size(); ++i) {
        const uint8_t c = uint8_t(name[i]);
        // A lead byte takes the byte after it without any checks, because a code page 932 trail
        // byte can have the value of '\\' or of a forbidden ASCII character. A lead byte that is
        // the very last byte falls through to the single-byte checks.
        if (IsLeadByte932(c) && i + 1 < name.size()) {
            part += name[i];
            part += name[i + 1];
            entry += name[i];
            entry += name[++i];
            continue;
        }
        if (c == '/') {
            finishPart();
            entry += '\\';
            continue;
        }
        // c < 0x20 is tested first, which keeps a NUL byte away from strchr; strchr would
        // otherwise match the string's terminator.
        if (c < 0x20 || c == '\\' || std::strchr("<>:\"|?*", c))
            throw NameError(treeName + ": the character '" + std::string(1, char(c)) +
                            "' is not allowed in Windows file names");
        part += char(c);
        entry += char(c);
    }
    finishPart();
    // The limit is counted in converted bytes, so each double-byte character counts as two.
    if (entry.size() > PACKAGE_STRING_MAX)
        throw NameError(treeName + ": " + std::to_string(entry.size()) + " bytes in code page 932; at most " +
                        std::to_string(PACKAGE_STRING_MAX) + " fit");
    return entry;
}

void CheckEntryPath(const std::string& entryName, const std::string& treeName, uint32_t folderLength,
                    const std::string& oldVersion)
{
    // The longest name that has to fit is the entry itself, or its backup name when it gets one.
    // The backup name only adds to the entry name, and sanitizing swaps characters without
    // changing the length.
    size_t longest = entryName.size();
    if (!oldVersion.empty()) {
        const std::string backup = BackupName(entryName, oldVersion);
        longest = backup.size();
        // The whole backup name is sanitized, folder part included, so a reserved character in a
        // folder name would send the backup to a folder that does not exist.
        const size_t lastSeparator = entryName.rfind('\\');
        if (lastSeparator != std::string::npos &&
            SanitizeFileName(entryName.substr(0, lastSeparator)) != entryName.substr(0, lastSeparator))
            throw NameError(treeName + ": a folder name with , or ; cannot hold files that get a backup");
    }
    if (folderLength + longest > ZEV_MAX_PATH - 1)
        throw NameError(treeName + ": " + std::string(oldVersion.empty() ? "its path" : "its backup path") +
                        " would take " + std::to_string(folderLength + longest) +
                        " bytes under a typical target folder of " + std::to_string(folderLength) +
                        " bytes; at most " + std::to_string(ZEV_MAX_PATH - 1) + " fit");
}

std::string SanitizeFileName(const std::string& cp932, char replacement)
{
    // Sanitizes in place on a copy; for an empty string, &text[0] points at its terminator.
    std::string text = cp932;
    ::SanitizeFileName(&text[0], replacement);
    return text;
}

std::string BackupName(const std::string& name, const std::string& oldVersion)
{
    // Sanitized after joining, so reserved characters in the version text are replaced as well as
    // those in the name.
    return SanitizeFileName(name + "." + oldVersion + ".old");
}

std::string FoldCase(const std::string& name)
{
    std::string folded = name;
    // Only the bytes 'A' to 'Z' change; every byte of a multibyte UTF-8 character is 0x80 or above
    // and is left alone.
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return folded;
}

std::string FoldedTreeName(const std::string& entryName)
{
    // Converted back to UTF-8 before folding, because folding the code page 932 bytes could change
    // trail bytes that happen to equal letters.
    std::string name = Cp932ToUtf8(entryName);
    for (char& c : name)
        if (c == '\\') c = '/';
    return FoldCase(name);
}

}  // namespace zev
