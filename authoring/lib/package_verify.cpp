/*
 * Checks a parsed package against the folder trees it should turn one into the other. For each old
 * version, it walks the old and new folders, indexes the files by folded name, and replays every
 * update record and every non-raw add record. The results, fingerprints and last-write times are
 * compared with the trees. A final sweep requires each file that no table names to be identical in
 * both trees. Problems are collected as text in a VerifyReport instead of being thrown, and
 * multi-version packages additionally have version detection run over all their trees.
 */
#include "authoring/lib/package_verify.h"

#include <map>
#include <set>

#include "authoring/lib/cp932.h"
#include "authoring/lib/entry_names.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/fingerprint.h"
#include "authoring/lib/tree_walk.h"
#include "authoring/lib/version_detection.h"

namespace zev {

namespace {

// found is either one of the two sentinels or an index into definition.versions.
std::string FoundText(const PackageDefinition& definition, long found)
{
    if (found == kFoundNewVersion) return "the new version";
    if (found == kFoundNothing) return "no version";
    return "version " + Cp932ToUtf8(definition.versions[size_t(found)].version);
}

// The tables of a package for one old version against its old tree and the new tree; problems
// are reported with `where` in front.
void VerifyTables(const PackageDefinition& definition, const std::string& oldDir, const std::string& newDir,
                  const std::vector<std::string>& excludes, const std::string& where, VerifyReport& report)
{
    // Every problem gets the caller's prefix, which is empty for a single-version package and
    // "version X: " for one version of a multi-version package.
    auto problem = [&report, &where](const std::string& text) { report.problems.push_back(where + text); };
    const Tree oldTree = WalkTree(oldDir, excludes);
    const Tree newTree = WalkTree(newDir, excludes);
    const TreeIndex oldTreeIndex = IndexTree(oldTree);
    const TreeIndex newTreeIndex = IndexTree(newTree);
    const auto& oldIndex = oldTreeIndex.files;
    const auto& newIndex = newTreeIndex.files;
    const std::set<std::string>& oldFolders = oldTreeIndex.folders;

    const uint8_t mode = definition.verificationMode;
    std::set<std::string> touched;
    // Records each update, add and delete name in folded form and reports a second entry for the
    // same folded name. The folded name is returned so it can be used for the tree lookups.
    auto claim = [&](const std::string& entryName) {
        const std::string folded = FoldedTreeName(entryName);
        if (!touched.insert(folded).second) problem(Cp932ToUtf8(entryName) + ": named by more than one entry");
        return folded;
    };

    for (const UpdateEntry& entry : definition.updates) {
        ++report.updates;
        const std::string name = Cp932ToUtf8(entry.name);
        const std::string folded = claim(entry.name);
        auto old = oldIndex.find(folded);
        auto fresh = newIndex.find(folded);
        if (old == oldIndex.end()) { problem(name + ": updated, but not in the old tree"); continue; }
        if (fresh == newIndex.end()) { problem(name + ": updated, but not in the new tree"); continue; }
        // The old bytes are read once and reused both for the fingerprint and as the record's old
        // file.
        const Bytes oldData = ReadWholeFile(old->second->path);
        if (OldFileFingerprint(*old->second, mode, &oldData) != entry.fingerprint)
            problem(name + ": fingerprint does not match the old file");
        // Replaying against the real old bytes yields the whole new file, which must equal the new
        // tree's copy byte for byte.
        DecodedRecord replay = DecodeRecord(entry.record.data(), entry.record.size(), &oldData);
        if (!replay.ok) { problem(name + ": difference record refused: " + replay.error); continue; }
        if (replay.output != ReadWholeFile(fresh->second->path))
            problem(name + ": the record does not rebuild the new file");
        if (entry.lastWriteTime != fresh->second->lastWriteTime) problem(name + ": last-write time differs from the new file");
    }
    for (const AddEntry& entry : definition.adds) {
        ++report.adds;
        const std::string name = Cp932ToUtf8(entry.name);
        const std::string folded = claim(entry.name);
        auto fresh = newIndex.find(folded);
        if (fresh == newIndex.end()) { problem(name + ": added, but not in the new tree"); continue; }
        if (oldIndex.count(folded)) problem(name + ": added over a file of the old tree, which gets no backup");
        // The parent folder is everything before the last slash. A top-level name has no slash and
        // skips this check.
        const size_t slash = folded.rfind('/');
        if (slash != std::string::npos && !oldFolders.count(folded.substr(0, slash)))
            problem(name + ": added into a folder that the old tree lacks");
        const Bytes expected = ReadWholeFile(fresh->second->path);
        // Any non-raw storage is decoded as a record. Only base records get the old tree's file,
        // and all other kinds decode against empty old data.
        if (entry.storage != ADD_STORAGE_RAW) {
            Bytes oldData;
            if (entry.storage == ADD_STORAGE_BASE_RECORD) {
                // The base as the updater reads it: the old tree's file, before any entry is applied.
                const std::string* base = BaseName(definition, entry.baseIndex);
                // BaseName returns null for an index that names no entry, and that case is
                // reported the same way as a base missing from the tree.
                auto old = base != nullptr ? oldIndex.find(FoldedTreeName(*base)) : oldIndex.end();
                if (old == oldIndex.end()) { problem(name + ": its base is not in the old tree"); continue; }
                oldData = ReadWholeFile(old->second->path);
            }
            DecodedRecord replay = DecodeRecord(entry.data.data(), entry.data.size(), &oldData);
            if (!replay.ok) problem(name + ": the added file's record refused: " + replay.error);
            else if (replay.output != expected) problem(name + ": the added file's record does not make the new file");
        } else if (entry.data != expected) {
            problem(name + ": stored bytes differ from the new file");
        }
        if (entry.lastWriteTime != fresh->second->lastWriteTime) problem(name + ": last-write time differs from the new file");
    }
    for (const DeleteEntry& entry : definition.deletes) {
        ++report.deletes;
        const std::string name = Cp932ToUtf8(entry.name);
        const std::string folded = claim(entry.name);
        auto old = oldIndex.find(folded);
        if (old == oldIndex.end()) { problem(name + ": deleted, but not in the old tree"); continue; }
        if (newIndex.count(folded)) problem(name + ": deleted, but still in the new tree");
        // No bytes are passed here, unlike in the update loop, because the file's contents are not
        // needed for anything else.
        if (OldFileFingerprint(*old->second, mode, nullptr) != entry.fingerprint)
            problem(name + ": fingerprint does not match the old file");
    }

    // Kept files are only verified; the check below finds them unchanged.
    for (const KeptEntry& entry : definition.kept) {
        const std::string name = Cp932ToUtf8(entry.name);
        auto old = oldIndex.find(FoldedTreeName(entry.name));
        if (old == oldIndex.end()) { problem(name + ": kept as a base, but not in the old tree"); continue; }
        if (OldFileFingerprint(*old->second, mode, nullptr) != entry.fingerprint)
            problem(name + ": fingerprint does not match the old file");
    }

    // What the package leaves alone must already be the same in both trees.
    for (const auto& [folded, file] : newIndex) {
        // Claimed files were already checked by their own entry.
        if (touched.count(folded)) continue;
        auto old = oldIndex.find(folded);
        if (old == oldIndex.end()) { problem(file->name + ": in the new tree, but the package does not add it"); continue; }
        // Sizes are compared first, so files of different length are reported without reading
        // either one.
        if (old->second->size != file->size || ReadWholeFile(old->second->path) != ReadWholeFile(file->path))
            problem(file->name + ": changed, but the package does not update it");
        else
            ++report.unchanged;
    }
    // Old files that no entry names and that are absent from the new tree would be left behind by
    // the updater.
    for (const auto& [folded, file] : oldIndex)
        if (!touched.count(folded) && !newIndex.count(folded))
            problem(file->name + ": not in the new tree, but the package does not delete it");
}

}  // namespace

VerifyReport VerifyPackage(const ParsedPackage& package, const std::string& oldDir, const std::string& newDir,
                           const std::vector<std::string>& excludes)
{
    VerifyReport report;
    // A bad digest is reported, but the tables are still checked so that all other problems show
    // up too.
    if (!package.digestOk) report.problems.push_back("package digest does not match its contents");
    VerifyTables(package.definition, oldDir, newDir, excludes, std::string(), report);
    return report;
}

VerifyReport VerifyMultiVersionPackage(const ParsedPackage& package, const std::vector<std::string>& oldDirs,
                                       const std::string& newDir, const std::vector<std::string>& excludes)
{
    VerifyReport report;
    const PackageDefinition& definition = package.definition;
    if (!package.digestOk) report.problems.push_back("package digest does not match its contents");
    // This mismatch throws instead of being reported, because the trees cannot be paired with the
    // versions at all.
    if (oldDirs.size() != definition.versions.size())
        throw PackageError("the package has " + std::to_string(definition.versions.size()) + " old versions, " +
                           std::to_string(oldDirs.size()) + " old trees were given");
    // Each old version is checked as a standalone package against its own tree. The package's
    // problems all go into one shared report, with the version's text in front.
    for (size_t v = 0; v < definition.versions.size(); ++v)
        VerifyTables(VersionAsPackage(definition, v), oldDirs[v], newDir, excludes,
                     "version " + Cp932ToUtf8(definition.versions[v].version) + ": ", report);

    // The updater must find each old version in its own tree, and the new version in the new one.
    std::vector<std::string> dirs = oldDirs;
    // The new tree is appended last, so with two old versions the trees are indexed 0 and 1 for
    // the old versions and 2 for the new one.
    dirs.push_back(newDir);
    ReleaseTrees trees(dirs, excludes, definition.verificationMode);
    for (size_t v = 0; v < definition.versions.size(); ++v) {
        // Each old tree must be recognised as exactly its own version. Finding an earlier version
        // or nothing means the updater would pick the wrong tables.
        const long found = FindVersion(definition, trees, v);
        if (found != long(v))
            report.problems.push_back("version " + Cp932ToUtf8(definition.versions[v].version) + ": the updater " +
                                      "would find " + FoundText(definition, found) + " in its tree");
    }
    // The index oldDirs.size() is the new tree, and it must be recognised as already up to date
    // rather than as any old version.
    const long found = FindVersion(definition, trees, oldDirs.size());
    if (found != kFoundNewVersion)
        report.problems.push_back("the updater would find " + FoundText(definition, found) + " in the new tree");
    return report;
}

}  // namespace zev
