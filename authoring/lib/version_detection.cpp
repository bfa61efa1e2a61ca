#include "authoring/lib/version_detection.h"

#include <algorithm>
#include <set>

#include "authoring/lib/cp932.h"
#include "authoring/lib/entry_names.h"
#include "authoring/lib/fingerprint.h"

namespace zev {

ReleaseTrees::ReleaseTrees(const std::vector<std::string>& dirs, const std::vector<std::string>& excludes, uint8_t mode)
    : mode_(mode)
{
    for (const std::string& dir : dirs) trees_.push_back(WalkTree(dir, excludes));
    // The indexes point into the trees, which stay where they are from here on.
    for (const Tree& tree : trees_) indexes_.push_back(IndexTree(tree));
}

const TreeFile* ReleaseTrees::Find(size_t t, const std::string& folded) const
{
    auto file = indexes_[t].files.find(folded);
    return file != indexes_[t].files.end() ? file->second : nullptr;
}

const std::optional<Digest>& ReleaseTrees::Lookup(size_t t, const std::string& folded)
{
    auto [known, added] = fingerprints_.emplace(std::make_pair(t, folded), std::nullopt);
    if (!added) return known->second;
    if (const TreeFile* file = Find(t, folded)) known->second = OldFileFingerprint(*file, mode_, nullptr);
    return known->second;
}

void ReleaseTrees::Remember(size_t t, const std::string& entryName, const Digest& fingerprint)
{
    fingerprints_[std::make_pair(t, FoldedTreeName(entryName))] = fingerprint;
}

// Both fingerprint modes include the size (MD5 of contents of that size, or the size itself).
bool ReleaseTrees::SameFile(size_t a, size_t b, const std::string& entryName)
{
    const std::string folded = FoldedTreeName(entryName);
    const TreeFile* first = Find(a, folded);
    const TreeFile* second = Find(b, folded);
    if (!first || !second || first->size != second->size) return false;
    return Lookup(a, folded) == Lookup(b, folded);
}

const std::optional<Digest>& ReleaseTrees::Fingerprint(size_t t, const std::string& entryName)
{
    return Lookup(t, FoldedTreeName(entryName));
}

bool ReleaseTrees::MatchesFiles(const std::vector<KeptEntry>& files, size_t t)
{
    for (const KeptEntry& entry : files)
        if (Fingerprint(t, entry.name) != entry.fingerprint) return false;
    return true;
}

bool ReleaseTrees::Matches(const VersionTables& section, size_t t)
{
    for (const UpdateEntry& entry : section.updates)
        if (Fingerprint(t, entry.name) != entry.fingerprint) return false;
    return MatchesFiles(section.deletes, t) && MatchesFiles(section.kept, t);
}

long FindVersion(const PackageDefinition& definition, ReleaseTrees& trees, size_t t)
{
    for (size_t v = 0; v < definition.versions.size(); ++v)
        if (trees.Matches(definition.versions[v], t)) return long(v);
    if (!definition.newVersionFiles.empty() && trees.MatchesFiles(definition.newVersionFiles, t)) return kFoundNewVersion;
    return kFoundNothing;
}

namespace {

// A file of a tree that a kept entry could name, smallest first: checking it costs the updater least.
struct Candidate {
    const TreeFile* file;
    std::string entryName;
};

class Detection {
public:
    Detection(PackageDefinition& definition, ReleaseTrees& trees, std::vector<size_t> treeOf, uint32_t folderLength)
        : definition_(definition), trees_(trees), treeOf_(std::move(treeOf)), folderLength_(folderLength)
    {
    }

    void ListNewVersionFiles();
    void OrderVersions(std::vector<std::string>& warnings);
    void PutTellingEntriesFirst();
    void TellLaterTreesApart();
    void TellNewVersionApart(std::vector<std::string>& warnings);
    void Prove();

private:
    size_t NewTree() const { return trees_.size() - 1; }
    // Whether every file the section of version v checks is the same in tree other as in its own.
    bool Passes(size_t v, size_t other);
    std::string Version(size_t v) const { return "version " + Cp932ToUtf8(definition_.versions[v].version); }
    const std::vector<Candidate>& Candidates(size_t t);
    // A file of tree t (not yet checked by `section`) whose fingerprint differs in tree other; null when none.
    const Candidate* Telling(size_t t, size_t other, const std::set<std::string>& checked);
    // Whether the section of the version on tree t can be made to refuse tree other.
    bool CanTellApart(size_t v, size_t other);
    [[noreturn]] void ThrowSameFiles(const std::vector<size_t>& remaining);

    PackageDefinition& definition_;
    ReleaseTrees& trees_;
    std::vector<size_t> treeOf_;  // the tree of each version, as definition_.versions is ordered
    uint32_t folderLength_;
    std::map<size_t, std::vector<Candidate>> candidates_;
};

std::set<std::string> CheckedNames(const VersionTables& section)
{
    std::set<std::string> names;
    for (const UpdateEntry& entry : section.updates) names.insert(FoldedTreeName(entry.name));
    for (const DeleteEntry& entry : section.deletes) names.insert(FoldedTreeName(entry.name));
    for (const KeptEntry& entry : section.kept) names.insert(FoldedTreeName(entry.name));
    return names;
}

const std::vector<Candidate>& Detection::Candidates(size_t t)
{
    auto [known, added] = candidates_.emplace(t, std::vector<Candidate>());
    if (!added) return known->second;
    for (const TreeFile& file : trees_.tree(t).files) {
        try {
            const std::string entryName = EntryName(file.name);
            CheckEntryPath(entryName, file.name, folderLength_, std::string());
            known->second.push_back({&file, entryName});
        } catch (const NameError&) {
            // The updater could not name it: no kept entry can check it.
        }
    }
    std::stable_sort(known->second.begin(), known->second.end(),
                     [](const Candidate& a, const Candidate& b) { return a.file->size < b.file->size; });
    return known->second;
}

const Candidate* Detection::Telling(size_t t, size_t other, const std::set<std::string>& checked)
{
    for (const Candidate& candidate : Candidates(t)) {
        if (checked.count(FoldCase(candidate.file->name))) continue;
        if (!trees_.SameFile(t, other, candidate.entryName)) return &candidate;
    }
    return nullptr;
}

bool Detection::Passes(size_t v, size_t other)
{
    const VersionTables& section = definition_.versions[v];
    for (const UpdateEntry& entry : section.updates)
        if (!trees_.SameFile(treeOf_[v], other, entry.name)) return false;
    for (const std::vector<DeleteEntry>* table : {&section.deletes, &section.kept})
        for (const DeleteEntry& entry : *table)
            if (!trees_.SameFile(treeOf_[v], other, entry.name)) return false;
    return true;
}

bool Detection::CanTellApart(size_t v, size_t other)
{
    return !Passes(v, other) ||
           Telling(treeOf_[v], other, CheckedNames(definition_.versions[v])) != nullptr;
}

// No version comes first only when two releases pass each other's checks: the same files.
void Detection::ThrowSameFiles(const std::vector<size_t>& remaining)
{
    for (size_t a : remaining)
        for (size_t b : remaining)
            if (a < b && !CanTellApart(a, treeOf_[b]) && !CanTellApart(b, treeOf_[a]))
                throw DetectionError(Version(a) + " and " + Version(b) +
                                     " cannot be told apart: their trees have the same files");
    throw DetectionError(Version(remaining[0]) + " cannot be told apart from the other versions");
}

void Detection::ListNewVersionFiles()
{
    std::map<std::string, std::string> written;  // folded tree name -> entry name
    for (const VersionTables& section : definition_.versions) {
        for (const UpdateEntry& entry : section.updates) written.emplace(FoldedTreeName(entry.name), entry.name);
        for (const AddEntry& entry : section.adds) written.emplace(FoldedTreeName(entry.name), entry.name);
    }
    // An update that only removes files still needs a file that shows the new version is there.
    if (written.empty())
        for (const Candidate& candidate : Candidates(NewTree())) {
            written.emplace(FoldCase(candidate.file->name), candidate.entryName);
            break;
        }
    for (const auto& [folded, name] : written)
        definition_.newVersionFiles.push_back({name, *trees_.Fingerprint(NewTree(), name)});
}

// A version whose check every file of a later release passes would be found in that release's
// folder: it is tried after it. The release it cannot be told from has all its files, and more,
// so the order always exists unless two releases have the same files.
void Detection::OrderVersions(std::vector<std::string>& warnings)
{
    std::vector<size_t> remaining(definition_.versions.size());
    for (size_t v = 0; v < remaining.size(); ++v) remaining[v] = v;
    std::vector<size_t> order;
    while (!remaining.empty()) {
        size_t chosen = remaining.size();
        for (size_t r = 0; r < remaining.size() && chosen == remaining.size(); ++r) {
            bool apart = true;
            for (size_t other : remaining)
                if (other != remaining[r] && !CanTellApart(remaining[r], treeOf_[other])) apart = false;
            if (apart) chosen = r;
        }
        if (chosen == remaining.size()) ThrowSameFiles(remaining);
        if (chosen != 0)
            warnings.push_back(Version(remaining[chosen]) + " is tried before " + Version(remaining[0]) + ", whose " +
                               "files all stay the same in " + Version(remaining[chosen]) + "'s tree");
        order.push_back(remaining[chosen]);
        remaining.erase(remaining.begin() + long(chosen));
    }
    std::vector<VersionTables> versions;
    std::vector<size_t> treeOf;
    for (size_t v : order) {
        versions.push_back(std::move(definition_.versions[v]));
        treeOf.push_back(treeOf_[v]);
    }
    definition_.versions = std::move(versions);
    treeOf_ = std::move(treeOf);
}

// The updater checks update entries first: one that fails in the other trees stops a wrong
// version's check at its first file. Base indexes follow their update entries.
void Detection::PutTellingEntriesFirst()
{
    for (size_t v = 0; v < definition_.versions.size(); ++v) {
        VersionTables& section = definition_.versions[v];
        std::vector<size_t> telling(section.updates.size(), 0);
        for (size_t e = 0; e < section.updates.size(); ++e)
            for (size_t t = 0; t < trees_.size(); ++t)
                if (t != treeOf_[v] && !trees_.SameFile(treeOf_[v], t, section.updates[e].name)) ++telling[e];
        std::vector<size_t> order(section.updates.size());
        for (size_t e = 0; e < order.size(); ++e) order[e] = e;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return telling[a] > telling[b]; });
        std::vector<UpdateEntry> updates;
        std::vector<uint32_t> position(order.size());
        for (size_t e = 0; e < order.size(); ++e) {
            position[order[e]] = uint32_t(e);
            updates.push_back(std::move(section.updates[order[e]]));
        }
        section.updates = std::move(updates);
        for (AddEntry& add : section.adds)
            if (add.storage == ADD_STORAGE_BASE_RECORD && add.baseIndex < position.size())
                add.baseIndex = position[add.baseIndex];
    }
}

// Kept entries (appended, so that no base index moves) where a version's check would still pass
// a later release's folder, or the new version's.
void Detection::TellLaterTreesApart()
{
    for (size_t v = 0; v < definition_.versions.size(); ++v) {
        VersionTables& section = definition_.versions[v];
        std::vector<size_t> later(treeOf_.begin() + long(v) + 1, treeOf_.end());
        later.push_back(NewTree());
        for (size_t other : later) {
            if (!Passes(v, other)) continue;
            const Candidate* telling = Telling(treeOf_[v], other, CheckedNames(section));
            if (telling == nullptr)
                throw DetectionError(Version(v) + " cannot be told from the new version: every file of its tree "
                                     "stays the same in the new one");
            section.kept.push_back({telling->entryName, *trees_.Fingerprint(treeOf_[v], telling->entryName)});
        }
    }
}

// The new version's check is reached only when no old version matched, so it never meets a
// release's own folder; it still refuses each release where a file of the new version can.
void Detection::TellNewVersionApart(std::vector<std::string>& warnings)
{
    for (size_t v = 0; v < definition_.versions.size(); ++v) {
        if (!trees_.MatchesFiles(definition_.newVersionFiles, treeOf_[v])) continue;
        std::set<std::string> checked;
        for (const KeptEntry& entry : definition_.newVersionFiles) checked.insert(FoldedTreeName(entry.name));
        const Candidate* telling = Telling(NewTree(), treeOf_[v], checked);
        if (telling == nullptr) {
            warnings.push_back(Version(v) + "'s tree holds every file of the new version; it is found by its own "
                               "check, which comes first");
            continue;
        }
        definition_.newVersionFiles.push_back({telling->entryName, *trees_.Fingerprint(NewTree(), telling->entryName)});
    }
}

void Detection::Prove()
{
    for (size_t v = 0; v < definition_.versions.size(); ++v) {
        const long found = FindVersion(definition_, trees_, treeOf_[v]);
        if (found != long(v))
            throw DetectionError(Version(v) + "'s tree is not found as itself (internal fault of the detection)");
    }
    if (FindVersion(definition_, trees_, NewTree()) != kFoundNewVersion)
        throw DetectionError("the new tree is not found as the new version (internal fault of the detection)");
}

}  // namespace

void PrepareDetection(PackageDefinition& definition, const std::vector<std::string>& oldDirs, const std::string& newDir,
                      const std::vector<std::string>& excludes, uint32_t folderLength,
                      std::vector<std::string>& warnings)
{
    std::vector<std::string> dirs = oldDirs;
    dirs.push_back(newDir);
    ReleaseTrees trees(dirs, excludes, definition.verificationMode);
    std::vector<size_t> treeOf(oldDirs.size());
    for (size_t v = 0; v < treeOf.size(); ++v) {
        treeOf[v] = v;
        const VersionTables& section = definition.versions[v];
        for (const UpdateEntry& entry : section.updates) trees.Remember(v, entry.name, entry.fingerprint);
        for (const std::vector<DeleteEntry>* table : {&section.deletes, &section.kept})
            for (const DeleteEntry& entry : *table) trees.Remember(v, entry.name, entry.fingerprint);
    }
    Detection detection(definition, trees, treeOf, folderLength);
    detection.ListNewVersionFiles();
    detection.OrderVersions(warnings);
    detection.PutTellingEntriesFirst();
    detection.TellLaterTreesApart();
    detection.TellNewVersionApart(warnings);
    detection.Prove();
}

}  // namespace zev
