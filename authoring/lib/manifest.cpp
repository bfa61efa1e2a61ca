/*
 * Turns the text of a TOML update manifest into a Manifest, stopping at the first unknown key,
 * wrong type or out-of-range value with a ManifestError that names the manifest and the field.
 * ParseManifest parses the text with toml++, then makes one Reader holding the manifest's name and
 * folder and hands it, with the root table, to helpers for the old versions, folder source,
 * running check and signing. The Reader turns strings into code page 932, resolves relative file
 * names against the manifest's folder and throws on every fault, so no helper checks a return
 * value. Order matters: typical_folder_length is read before ReadFolder, which may raise
 * folderLength, and both come before the final check that launch_program fits.
 */
#include "authoring/lib/manifest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <set>

#include "authoring/lib/cp932.h"
#include "authoring/lib/diff_encoder.h"
#include "authoring/lib/file_system.h"
#include "support/path_text.h"

namespace zev {

namespace {

// Typical lengths of the base folders, for the path-length check of fixed and INI sources.
struct BaseFolderName {
    const char* name;
    uint8_t index;
    // Bytes the base folder is expected to take; the drive root's 3 already includes its
    // separator, which ReadFolder relies on, and none takes 0.
    uint32_t typicalLength;
};

// BaseFolder scans this in order for the base key and lists every name when none matches.
const BaseFolderName kBaseFolders[] = {
    {"windows", BASE_FOLDER_WINDOWS, 10},              // C:\WINDOWS
    {"system", BASE_FOLDER_SYSTEM, 19},                // C:\WINDOWS\system32
    {"program_files", BASE_FOLDER_PROGRAM_FILES, 16},  // C:\Program Files
    {"drive_root", BASE_FOLDER_DRIVE_ROOT, 3},         // C:\ (already ends with the separator)
    {"desktop", BASE_FOLDER_DESKTOP, 60},              // C:\Documents and Settings\<user>\デスクトップ
    {"personal", BASE_FOLDER_PERSONAL, 60},            // C:\Documents and Settings\<user>\My Documents
    {"none", BASE_FOLDER_NONE, 0},
};

// Each root appears under its long and its short spelling, both giving the same index; ReadFolder
// copies these pairs into the choice list for folder.root.
const std::pair<const char*, uint8_t> kRegistryRoots[] = {
    {"HKEY_CLASSES_ROOT", REGISTRY_ROOT_CLASSES_ROOT}, {"HKCR", REGISTRY_ROOT_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", REGISTRY_ROOT_CURRENT_USER}, {"HKCU", REGISTRY_ROOT_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", REGISTRY_ROOT_LOCAL_MACHINE}, {"HKLM", REGISTRY_ROOT_LOCAL_MACHINE},
    {"HKEY_USERS", REGISTRY_ROOT_USERS}, {"HKU", REGISTRY_ROOT_USERS},
};

// Reads typed values out of one manifest's tables. Any fault throws a ManifestError prefixed with
// the manifest's name, and baseFolder_ is where relative file names are resolved.
class Reader {
public:
    Reader(const std::string& name, const std::string& baseFolder) : name_(name), baseFolder_(baseFolder) {}

    [[noreturn]] void Fail(const std::string& field, const std::string& message) const
    {
        // For example, name update.toml, field folder.key and message missing give "update.toml:
        // folder.key: missing".
        throw ManifestError(name_ + ": " + field + ": " + message);
    }

    // Refuses keys that nothing reads: a misspelt key must not silently leave a field at its default.
    void CheckKeys(const toml::table& table, const std::string& prefix, const std::set<std::string>& known) const
    {
        for (const auto& [key, value] : table) {
            const std::string name(key.str());
            // The prefix makes the reported name dotted: with prefix "folder." an unknown key kind
            // is reported as folder.kind.
            if (!known.count(name)) Fail(prefix + name, "unknown key");
        }
    }

    const toml::table* Table(const toml::table& table, const std::string& key, const std::string& field) const
    {
        const toml::node* node = table.get(key);
        // An absent section gives null so callers skip it, but a present key of another type is an
        // error, not treated as absent.
        if (!node) return nullptr;
        if (!node->is_table()) Fail(field, "must be a table ([" + field + "])");
        return node->as_table();
    }

    bool Has(const toml::table& table, const std::string& key) const { return table.get(key) != nullptr; }

    std::string Utf8(const toml::table& table, const std::string& key, const std::string& field, bool required,
                     const std::string& fallback = std::string()) const
    {
        const toml::node* node = table.get(key);
        // An absent key fails only when required, else fallback is returned; a present key that is
        // not a string fails even when optional.
        if (!node) {
            if (required) Fail(field, "missing");
            return fallback;
        }
        if (!node->is_string()) Fail(field, "must be a string");
        return node->as_string()->get();
    }

    // A package string: code page 932, at most PACKAGE_STRING_MAX bytes.
    std::string String(const toml::table& table, const std::string& key, const std::string& field, bool required,
                       Cp932Use use) const
    {
        return Convert(Utf8(table, key, field, required), field, use);
    }

    std::string Convert(const std::string& utf8, const std::string& field, Cp932Use use) const
    {
        std::string text;
        try {
            text = Utf8ToCp932(utf8, field, use);
        } catch (const ConversionError& error) {
            // The field is passed into the conversion, so only the manifest's name is prefixed to
            // its message here.
            throw ManifestError(name_ + ": " + error.what());
        }
        // The limit is measured after conversion, in code page 932 bytes, not in UTF-8 bytes.
        if (text.size() > PACKAGE_STRING_MAX)
            Fail(field, std::to_string(text.size()) + " bytes in code page 932; at most " +
                            std::to_string(PACKAGE_STRING_MAX) + " fit");
        // Every byte below 0x20, tab and line breaks among them, is refused in a package string.
        for (unsigned char c : text)
            if (c < 0x20) Fail(field, "control characters are not allowed");
        return text;
    }

    bool Bool(const toml::table& table, const std::string& key, const std::string& field, bool fallback) const
    {
        const toml::node* node = table.get(key);
        // Absent gives the fallback; a present value that is not a boolean fails.
        if (!node) return fallback;
        if (!node->is_boolean()) Fail(field, "must be true or false");
        return node->as_boolean()->get();
    }

    template <typename T>
    T Choice(const std::string& value, const std::string& field, const std::vector<std::pair<std::string, T>>& choices) const
    {
        std::string list;
        for (const auto& [name, result] : choices) {
            // Matching is exact and case-sensitive, first pair wins; the names gathered on the way
            // make the message when nothing matches, e.g. verification = "MD5" fails with "'MD5'
            // is not one of md5, date-size".
            if (name == value) return result;
            list += (list.empty() ? "" : ", ") + name;
        }
        Fail(field, "'" + value + "' is not one of " + list);
    }

    // A file named relative to the manifest, as an absolute path.
    std::string FilePath(const toml::table& table, const std::string& key, const std::string& field, bool required) const
    {
        const std::string file = Utf8(table, key, field, required);
        // An absent optional key or an empty string gives an empty result, which callers take as
        // not given; absolute names are kept as they are.
        if (file.empty()) return std::string();
        std::filesystem::path path = PathFromUtf8(file);
        if (path.is_relative()) path = PathFromUtf8(baseFolder_) / path;
        return PathToUtf8(path);
    }

    std::string Document(const toml::table& table, const std::string& key, const std::string& field) const
    {
        const std::string file = Utf8(table, key, field, false);
        // An absent or empty key gives an empty document; the file is read whole and, unlike
        // String, gets no PACKAGE_STRING_MAX or control-character check here.
        if (file.empty()) return std::string();
        std::filesystem::path path = PathFromUtf8(file);
        if (path.is_relative()) path = PathFromUtf8(baseFolder_) / path;
        Bytes bytes;
        try {
            bytes = ReadWholeFile(PathToUtf8(path));
        } catch (const FileError& error) {
            Fail(field, error.what());
        }
        try {
            // The label carries the file as written, e.g. "documents.before (readme.txt)".
            return DocumentToCp932(std::string(bytes.begin(), bytes.end()), field + " (" + file + ")");
        } catch (const ConversionError& error) {
            throw ManifestError(name_ + ": " + error.what());
        }
    }

private:
    std::string name_;
    std::string baseFolder_;
};

uint8_t BaseFolder(const Reader& in, const toml::table& table, const std::string& field, uint32_t& typicalLength)
{
    // A missing base key means none, whose typical length is 0; typicalLength is written only on a
    // match.
    const std::string name = in.Utf8(table, "base", field, false, "none");
    for (const BaseFolderName& base : kBaseFolders) {
        if (name == base.name) {
            typicalLength = base.typicalLength;
            return base.index;
        }
    }
    std::string list;
    for (const BaseFolderName& base : kBaseFolders) list += (list.empty() ? "" : ", ") + std::string(base.name);
    // Fail throws, so nothing is returned on a name outside the table.
    in.Fail(field, "'" + name + "' is not one of " + list);
}

// A path stored in the package must not carry the double-byte test's blind spot: a name that ends
// in the middle of a double-byte character would swallow the separator the updater appends.
void CheckPathText(const Reader& in, const std::string& text, const std::string& field)
{
    // Steps one character at a time: a lead byte takes its trail byte with it, so a trail byte is
    // never taken for a lead. Only a lead byte as the very last byte fails.
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsLeadByte932(uint8_t(text[i]))) {
            if (i + 1 >= text.size()) in.Fail(field, "ends inside a double-byte character");
            ++i;
        }
    }
}

void ReadFolder(const Reader& in, const toml::table& root, Manifest& manifest)
{
    FolderSource& folder = manifest.header.folder;
    const toml::table* table = in.Table(root, "folder", "folder");
    // Without a [folder] table the updater asks for the folder.
    if (!table) {
        folder.kind = FOLDER_ASK;
        return;
    }
    const std::string source = in.Utf8(*table, "source", "folder.source", true);
    // The kind is chosen first so each case can refuse the keys that its kind does not read.
    folder.kind = in.Choice<uint8_t>(source, "folder.source",
                                     {{"ask", FOLDER_ASK}, {"registry", FOLDER_REGISTRY}, {"ini", FOLDER_INI}, {"fixed", FOLDER_FIXED}});
    // Stays 0 for ask and registry, which have no base folder.
    uint32_t baseLength = 0;
    switch (folder.kind) {
    case FOLDER_ASK:
        in.CheckKeys(*table, "folder.", {"source"});
        break;
    case FOLDER_REGISTRY: {
        in.CheckKeys(*table, "folder.", {"source", "root", "key", "value"});
        const std::string root = in.Utf8(*table, "root", "folder.root", true);
        std::vector<std::pair<std::string, uint8_t>> roots;
        for (const auto& [name, index] : kRegistryRoots) roots.emplace_back(name, index);
        folder.index = in.Choice<uint8_t>(root, "folder.root", roots);
        folder.path = in.String(*table, "key", "folder.key", true, Cp932Use::Name);
        if (folder.path.empty()) in.Fail("folder.key", "must not be empty");
        // The registry value name is kept in the section field; absent, it stays empty and is
        // allowed.
        folder.section = in.String(*table, "value", "folder.value", false, Cp932Use::Name);
        break;
    }
    case FOLDER_INI:
        in.CheckKeys(*table, "folder.", {"source", "base", "file", "section", "key"});
        folder.index = BaseFolder(in, *table, "folder.base", baseLength);
        folder.path = in.String(*table, "file", "folder.file", true, Cp932Use::Name);
        folder.section = in.String(*table, "section", "folder.section", true, Cp932Use::Name);
        folder.key = in.String(*table, "key", "folder.key", true, Cp932Use::Name);
        // Emptiness is checked after all three are read, so a missing key is reported as missing
        // before an empty one is.
        if (folder.path.empty()) in.Fail("folder.file", "must not be empty");
        if (folder.section.empty()) in.Fail("folder.section", "must not be empty");
        if (folder.key.empty()) in.Fail("folder.key", "must not be empty");
        CheckPathText(in, folder.path, "folder.file");
        break;
    case FOLDER_FIXED: {
        in.CheckKeys(*table, "folder.", {"source", "base", "path"});
        folder.index = BaseFolder(in, *table, "folder.base", baseLength);
        // The path is required only without a base folder; with one, an empty path names the base
        // folder itself.
        folder.path = in.String(*table, "path", "folder.path", folder.index == BASE_FOLDER_NONE, Cp932Use::Name);
        if (folder.index == BASE_FOLDER_NONE && folder.path.empty())
            in.Fail("folder.path", "must not be empty without a base folder");
        CheckPathText(in, folder.path, "folder.path");
        // The folder is known here, so the name check uses its own length.
        uint32_t length = baseLength;
        // Worked: program_files 16, plus 1 separator, plus path "Vendor\App" 10, plus 1 trailing
        // separator gives 28. drive_root 3 with "Games" gives 3 + 5 + 1 = 9. none with "D:\App\"
        // gives 7, as it already ends in a backslash.
        if (baseLength > 0 && baseLength != 3) ++length;  // the separator after the base folder
        length += uint32_t(folder.path.size());
        if (folder.path.empty() || folder.path.back() != '\\') ++length;
        // max keeps a larger typical_folder_length from the manifest; a fixed folder can only
        // raise it.
        manifest.folderLength = std::max(manifest.folderLength, length);
        break;
    }
    }
}

// An old version becomes part of every backup name: "<name>.<old version>.old".
std::string OldVersionText(const Reader& in, const toml::table& table, const std::string& key, const std::string& field)
{
    // Required, in code page 932 as it will appear in the backup names.
    const std::string version = in.String(table, key, field, true, Cp932Use::Name);
    if (version.empty()) in.Fail(field, "must not be empty (it names the backups)");
    CheckPathText(in, version, field);
    // Checked on the converted text, after CheckPathText has made sure it ends on a character
    // boundary.
    if (version.find('\\') != std::string::npos)
        in.Fail(field, "must not contain a backslash (backups would land in another folder)");
    return version;
}

// The versions joined by ", ", cut on a character boundary to what a package string holds.
std::string JoinVersions(const std::vector<OldRelease>& releases)
{
    std::string joined;
    // For example, versions 1.0 and 1.1 give "1.0, 1.1".
    for (const OldRelease& release : releases) joined += (joined.empty() ? "" : ", ") + release.version;
    size_t end = 0;
    // Advances a whole character at a time and stops before the first one that would pass
    // PACKAGE_STRING_MAX bytes, so a double-byte character is dropped whole, never split.
    while (end < joined.size()) {
        const size_t next = end + (IsLeadByte932(uint8_t(joined[end])) ? 2 : 1);
        if (next > PACKAGE_STRING_MAX) break;
        end = next;
    }
    return joined.substr(0, end);
}

// Either old_version (the old tree then comes from --old) or [[from]] tables, each an old release
// with its tree.
void ReadOldVersions(const Reader& in, const toml::table& root, Manifest& manifest)
{
    const toml::node* from = root.get("from");
    // Without [[from]], old_version is required and the old tree comes from elsewhere.
    if (!from) {
        manifest.header.oldVersion = OldVersionText(in, root, "old_version", "old_version");
        return;
    }
    // Naming both is refused rather than letting one silently win.
    if (in.Has(root, "old_version")) in.Fail("old_version", "leave it out with [[from]]: each [[from]] names its version");
    const toml::array* tables = from->as_array();
    // as_array is null for a non-array, and is_array_of_tables ensures every element is a table,
    // which the as_table dereference below depends on.
    if (!tables || tables->empty() || !tables->is_array_of_tables())
        in.Fail("from", "must be tables ([[from]] with version and tree)");
    if (tables->size() > PACKAGE_MAX_OLD_VERSIONS)
        in.Fail("from", std::to_string(tables->size()) + " old versions; one package brings at most " +
                            std::to_string(PACKAGE_MAX_OLD_VERSIONS));
    // Duplicates are compared as code page 932 bytes, after conversion.
    std::set<std::string> seen;
    for (size_t i = 0; i < tables->size(); ++i) {
        const toml::table& table = *tables->get(i)->as_table();
        // Counted from 1, so the first table reports fields as from[1].version.
        const std::string field = "from[" + std::to_string(i + 1) + "].";
        in.CheckKeys(table, field, {"version", "tree"});
        OldRelease release;
        release.version = OldVersionText(in, table, "version", field + "version");
        if (!seen.insert(release.version).second)
            in.Fail(field + "version", "'" + Cp932ToUtf8(release.version) + "' is named twice");
        release.tree = in.FilePath(table, "tree", field + "tree", true);
        if (release.tree.empty()) in.Fail(field + "tree", "must not be empty");
        // The tree must exist as a folder when the manifest is read.
        if (!IsDirectory(release.tree)) in.Fail(field + "tree", release.tree + " is not a folder");
        manifest.from.push_back(std::move(release));
    }
    // Joined in table order, the order manifest.from keeps.
    manifest.header.oldVersion = JoinVersions(manifest.from);
}

void ReadSigning(const Reader& in, const toml::table& root, Manifest& manifest)
{
    const toml::table* table = in.Table(root, "signing", "signing");
    // Without [signing], manifest.signing keeps its defaults and enabled is not set.
    if (!table) return;
    // Checked before CheckKeys so a stored password gets this message instead of "unknown key".
    if (in.Has(*table, "password")) in.Fail("signing.password", "never store the password; name a variable in password_env");
    in.CheckKeys(*table, "signing.", {"certificate", "key", "password_env", "timestamp_url", "description", "url"});
    SigningSettings& signing = manifest.signing;
    signing.enabled = true;
    signing.certificate = in.FilePath(*table, "certificate", "signing.certificate", true);
    // The key file is required unless IsPkcs12File accepts the certificate; with such a
    // certificate a key given as well is refused below.
    signing.key = in.FilePath(*table, "key", "signing.key", !IsPkcs12File(signing.certificate));
    if (IsPkcs12File(signing.certificate) && !signing.key.empty())
        in.Fail("signing.key", "leave it out with a PKCS#12 certificate (it holds the key)");
    signing.passwordVariable = in.Utf8(*table, "password_env", "signing.password_env", false);
    signing.timestampUrl = in.Utf8(*table, "timestamp_url", "signing.timestamp_url", false);
    signing.description = in.Utf8(*table, "description", "signing.description", false);
    signing.url = in.Utf8(*table, "url", "signing.url", false);
}

void ReadRunningCheck(const Reader& in, const toml::table& root, Manifest& manifest)
{
    RunCheck& check = manifest.header.runCheck;
    const toml::table* table = in.Table(root, "running_check", "running_check");
    // Without [running_check], runCheck keeps its defaults.
    if (!table) return;
    const std::string kind = in.Utf8(*table, "kind", "running_check.kind", true);
    check.kind = in.Choice<uint8_t>(kind, "running_check.kind",
                                    {{"none", RUNCHECK_NONE}, {"window", RUNCHECK_WINDOW}, {"process", RUNCHECK_PROCESS}});
    switch (check.kind) {
    case RUNCHECK_NONE:
        in.CheckKeys(*table, "running_check.", {"kind"});
        break;
    case RUNCHECK_WINDOW:
        in.CheckKeys(*table, "running_check.", {"kind", "title", "class", "wait"});
        check.windowTitle = in.String(*table, "title", "running_check.title", false, Cp932Use::Text);
        check.windowClass = in.String(*table, "class", "running_check.class", false, Cp932Use::Text);
        if (check.windowTitle.empty() && check.windowClass.empty())
            in.Fail("running_check", "a window check needs a title, a class or both");
        // wait defaults to false and is stored as 0 or 1.
        check.wait = in.Bool(*table, "wait", "running_check.wait", false) ? 1 : 0;
        break;
    case RUNCHECK_PROCESS:
        in.CheckKeys(*table, "running_check.", {"kind", "executable", "wait"});
        // A process check keeps its executable name in the windowTitle field.
        check.windowTitle = in.String(*table, "executable", "running_check.executable", true, Cp932Use::Name);
        if (check.windowTitle.empty()) in.Fail("running_check.executable", "must not be empty");
        // Both separators are refused, since the name is compared with file names only.
        if (check.windowTitle.find('\\') != std::string::npos || check.windowTitle.find('/') != std::string::npos)
            in.Fail("running_check.executable", "is compared with file names only; give no folder");
        check.wait = in.Bool(*table, "wait", "running_check.wait", false) ? 1 : 0;
        break;
    }
}

}  // namespace

Manifest ParseManifest(const std::string& text, const std::string& name, const std::string& baseFolder)
{
    toml::table root;
    try {
        // On a syntax error the message names the manifest and the line, as in "update.toml:12:
        // ...".
        root = toml::parse(text, name);
    } catch (const toml::parse_error& error) {
        throw ManifestError(name + ":" + std::to_string(error.source().begin.line) + ": " +
                            std::string(error.description()));
    }

    Reader in(name, baseFolder);
    // The top level accepts only these keys; nested tables check their own keys in the helpers.
    in.CheckKeys(root, "", {"title", "old_version", "new_version", "copyright", "password", "launch_program",
                            "verification", "record_format", "block_size", "operation_cost", "exclude",
                            "typical_folder_length", "execution_level", "folder", "running_check", "documents",
                            "signing", "from"});
    Manifest manifest;
    PackageDefinition& header = manifest.header;
    // The build raises it when an added file is stored as a record.
    header.formatVersion = PACKAGE_LAUNCH_VERSION;
    header.title = in.String(root, "title", "title", true, Cp932Use::Text);
    // Read between title and new_version, so faults are reported in that order.
    ReadOldVersions(in, root, manifest);
    header.newVersion = in.String(root, "new_version", "new_version", true, Cp932Use::Text);
    header.copyright = in.String(root, "copyright", "copyright", false, Cp932Use::Text);

    // The key's presence turns the password on; its text is not kept, only its digest.
    if (in.Has(root, "password")) {
        const std::string password = in.String(root, "password", "password", false, Cp932Use::Text);
        if (password.empty()) in.Fail("password", "must not be empty (leave the key out for no password)");
        header.passwordFlag = 1;
        header.passwordDigest = Md5Of(password);
    }

    header.launchProgram = in.String(root, "launch_program", "launch_program", false, Cp932Use::Name);
    // An empty launch program passes this check, as it has no bytes.
    CheckPathText(in, header.launchProgram, "launch_program");

    // Both fields default when absent, md5 for verification and compact for record_format.
    const std::string verification = in.Utf8(root, "verification", "verification", false, "md5");
    header.verificationMode = in.Choice<uint8_t>(verification, "verification",
                                                 {{"md5", VERIFY_MD5}, {"date-size", VERIFY_DATE_SIZE}});

    const std::string recordFormat = in.Utf8(root, "record_format", "record_format", false, "compact");
    manifest.recordFormat = in.Choice<RecordFormat>(
        recordFormat, "record_format", {{"compact", RecordFormat::Compact}, {"classic", RecordFormat::Classic}});

    // The accepted names are whatever ExecutionLevelName gives for the three levels.
    const std::string level = in.Utf8(root, "execution_level", "execution_level", false, "administrator");
    std::vector<std::pair<std::string, ExecutionLevel>> levels;
    for (ExecutionLevel each : {ExecutionLevel::Administrator, ExecutionLevel::Highest, ExecutionLevel::Invoker})
        levels.emplace_back(ExecutionLevelName(each), each);
    manifest.executionLevel = in.Choice<ExecutionLevel>(level, "execution_level", levels);

    if (const toml::node* node = root.get("block_size")) {
        // "auto" gives 0, which Manifest takes as automatic; an integer must lie in 1 to
        // kMaxBlockSize, so 0 itself is refused.
        if (node->is_string() && node->as_string()->get() == "auto") {
            manifest.blockSize = 0;
        } else if (node->is_integer()) {
            int64_t value = node->as_integer()->get();
            if (value < 1 || value > int64_t(kMaxBlockSize))
                in.Fail("block_size", "must be \"auto\" or a number from 1 to " + std::to_string(kMaxBlockSize));
            manifest.blockSize = uint32_t(value);
        } else {
            in.Fail("block_size", "must be \"auto\" or a number of bytes");
        }
    }

    if (const toml::node* node = root.get("operation_cost")) {
        // Must be an integer in 0 to kMaxOperationCost; any other type fails the same way.
        if (!node->is_integer() || node->as_integer()->get() < 0 || node->as_integer()->get() > int64_t(kMaxOperationCost))
            in.Fail("operation_cost", "must be a number from 0 to " + std::to_string(kMaxOperationCost));
        manifest.operationCost = uint32_t(node->as_integer()->get());
    }

    if (const toml::node* node = root.get("typical_folder_length")) {
        // Must be an integer in 3 to 200; a fixed folder read later may still raise the value.
        if (!node->is_integer() || node->as_integer()->get() < 3 || node->as_integer()->get() > 200)
            in.Fail("typical_folder_length", "must be a number from 3 to 200");
        manifest.folderLength = uint32_t(node->as_integer()->get());
    }

    if (const toml::node* node = root.get("exclude")) {
        if (!node->is_array()) in.Fail("exclude", "must be an array of patterns");
        for (const toml::node& item : *node->as_array()) {
            // Patterns are kept as UTF-8 as written, without conversion or further checks.
            if (!item.is_string()) in.Fail("exclude", "every pattern must be a string");
            manifest.excludes.push_back(item.as_string()->get());
        }
    }

    ReadFolder(in, root, manifest);
    ReadRunningCheck(in, root, manifest);
    ReadSigning(in, root, manifest);

    // An absent [documents] table leaves both documents empty.
    if (const toml::table* documents = in.Table(root, "documents", "documents")) {
        in.CheckKeys(*documents, "documents.", {"before", "after"});
        header.documentBefore = in.Document(*documents, "before", "documents.before");
        header.documentAfter = in.Document(*documents, "after", "documents.after");
    }
    // folderLength is final here, after ReadFolder; e.g. 64 plus "bin\app.exe" 11 gives 75, which
    // must not exceed ZEV_MAX_PATH - 1.
    if (!header.launchProgram.empty() && manifest.folderLength + header.launchProgram.size() > ZEV_MAX_PATH - 1)
        in.Fail("launch_program",
                "does not fit in " + std::to_string(ZEV_MAX_PATH) + " bytes under a typical target folder");
    return manifest;
}

Manifest LoadManifest(const std::string& path)
{
    Bytes bytes;
    try {
        // File errors are rethrown as ManifestError, so callers catch one type.
        bytes = ReadWholeFile(path);
    } catch (const FileError& error) {
        throw ManifestError(error.what());
    }
    std::string folder = PathToUtf8(PathFromUtf8(path).parent_path());
    // A bare file name has an empty parent, so "." makes relative names resolve against the
    // current folder.
    if (folder.empty()) folder = ".";
    return ParseManifest(std::string(bytes.begin(), bytes.end()), path, folder);
}

}  // namespace zev
