#include "authoring/lib/package_build.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "authoring/lib/base_finder.h"
#include "authoring/lib/compact_encoder.h"
#include "authoring/lib/cp932.h"
#include "authoring/lib/diff_encoder.h"
#include "authoring/lib/entry_names.h"
#include "authoring/lib/execution_level.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/fingerprint.h"
#include "authoring/lib/tree_walk.h"
#include "authoring/lib/version_detection.h"

namespace zev {

namespace {

// Old offsets and every size in the package are 32-bit, and offsets are signed positions.
constexpr uint64_t kLargestFile = FILE_POSITION_LIMIT - 1 - PACKAGE_OFFSET;

struct Pair {
    const TreeFile* oldFile = nullptr;
    const TreeFile* newFile = nullptr;
    std::string entryName;
};

enum class Outcome { Unchanged, Update, Add, Delete };

// A pair to compare (an old and a new file), an old file to fingerprint for its removal, or, with
// compact records, a new file to store as a record where that is smaller than its bytes.
struct Task {
    Pair pair;
    Outcome outcome = Outcome::Unchanged;
    UpdateEntry update;
    DeleteEntry remove;
    size_t addIndex = 0;  // the added file's entry in the package's add table
    const TreeFile* base = nullptr;  // an old file the added file may be a record against
    Bytes addRecord;      // empty when the file's bytes are smaller
    bool againstBase = false;  // addRecord is a record against base
    std::string error;
};

void CheckSize(const TreeFile& file, const std::string& tree)
{
    if (file.size > kLargestFile)
        throw BuildError(tree + " " + file.name + ": files of 2 GiB or more cannot be in an update");
}

// Two names in one tree that Windows would take for one are refused.
TreeIndex IndexTreeOnce(const Tree& tree, const std::string& label)
{
    TreeIndex index = IndexTree(tree);
    if (index.clash[0] != nullptr)
        throw BuildError(label + " tree: '" + index.clash[0]->name + "' and '" + index.clash[1]->name +
                         "' differ only in case and would be one file on Windows");
    return index;
}

std::string ParentOf(const std::string& name)
{
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

unsigned ProcessorCount(const BuildOptions& options)
{
    return options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
}

// Compact records below this size are also encoded as classic records and the smaller is kept (the
// updater reads either kind in any package): a file changed in a few places takes a few dozen bytes
// less as a classic record on a third of a database server's small files.
constexpr size_t kTryClassicBelow = 512;

Bytes EncodeClassicRecord(const Manifest& manifest, const Bytes& oldData, const Bytes& newData)
{
    EncodeOptions encode;
    encode.blockSize = manifest.blockSize;
    encode.operationCost = manifest.operationCost;
    return EncodeDiff(oldData, newData, encode);
}

Bytes EncodeRecordOnce(const Manifest& manifest, const Bytes& oldData, const Bytes& newData, unsigned threads)
{
    if (manifest.recordFormat == RecordFormat::Classic) return EncodeClassicRecord(manifest, oldData, newData);
    CompactEncodeOptions compact;
    compact.threads = threads;
    Bytes record = EncodeCompactRecord(oldData, newData, compact);
    if (record.size() >= kTryClassicBelow) return record;
    Bytes classic = EncodeClassicRecord(manifest, oldData, newData);
    return classic.size() < record.size() ? classic : record;
}

// The records of a package for several old versions: a pair of old and new bytes that several
// versions share (a file unchanged between them, an added file) is encoded once and handed over as
// the same bytes, which the package then stores once. Every version is made into the same new tree,
// so a new file is known by its path; an old one by the MD5 of its bytes.
struct RecordCache {
    std::mutex lock;
    std::map<std::pair<Digest, std::string>, Bytes> records;
};

// `oldDigest`, when given, is the MD5 of oldData.
Bytes EncodeRecord(const Manifest& manifest, const Bytes& oldData, const TreeFile& newFile, const Bytes& newData,
                   unsigned threads, RecordCache* cache, const Digest* oldDigest = nullptr)
{
    if (!cache) return EncodeRecordOnce(manifest, oldData, newData, threads);
    const std::pair<Digest, std::string> key(oldDigest ? *oldDigest : Md5Of(oldData), newFile.path);
    {
        std::lock_guard<std::mutex> hold(cache->lock);
        auto found = cache->records.find(key);
        if (found != cache->records.end()) return found->second;
    }
    Bytes record = EncodeRecordOnce(manifest, oldData, newData, threads);
    std::lock_guard<std::mutex> hold(cache->lock);
    return cache->records.emplace(key, std::move(record)).first->second;
}

// A record against the base, when there is one, then against an empty old file; the smallest of
// them and the file's bytes is stored. A record against the base that has taken out half of the
// file is kept without the second encoding, which could only win by a little: the base record can
// code every byte as the other does.
void StoreAddedFile(const Manifest& manifest, Task& task, const Bytes& newData, unsigned threads, RecordCache* cache,
                    const std::function<void(size_t)>& advance)
{
    size_t stored = newData.size();
    if (task.base) {
        const Bytes baseData = ReadWholeFile(task.base->path);
        if (baseData.size() != task.base->size)
            throw FileError(task.base->name + ": changed while the trees were compared");
        Bytes fromBase = EncodeRecord(manifest, baseData, *task.pair.newFile, newData, threads, cache);
        advance(baseData.size());
        if (fromBase.size() < stored) {
            stored = fromBase.size();
            task.addRecord = std::move(fromBase);
            task.againstBase = true;
        }
    }
    if (stored > newData.size() / 2) {
        Bytes record = EncodeRecord(manifest, Bytes(), *task.pair.newFile, newData, threads, cache);
        if (record.size() < stored) {
            task.addRecord = std::move(record);
            task.againstBase = false;
        }
    }
    advance(newData.size());
}

void RunTasks(std::vector<Task>& tasks, const BuildOptions& options, uint64_t totalBytes, RecordCache* cache)
{
    const Manifest& manifest = options.manifest;
    const uint8_t mode = manifest.header.verificationMode;
    const unsigned processors = ProcessorCount(options);
    const unsigned workers = unsigned(std::max<size_t>(1, std::min<size_t>(processors, tasks.size())));
    // Compact records are encoded with the processors the pool leaves idle: a lone large file gets
    // them all, many files one each.
    const unsigned encoderThreads = std::max(1u, processors / workers);

    std::mutex progressLock;
    std::atomic<uint64_t> done{0};
    auto advance = [&](size_t bytes) {
        uint64_t now = done += bytes;
        if (options.progress) {
            std::lock_guard<std::mutex> lock(progressLock);
            options.progress(now, totalBytes);
        }
    };

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&]() {
        for (;;) {
            const size_t index = next++;
            if (index >= tasks.size() || failed) return;
            Task& task = tasks[index];
            try {
                if (!task.pair.newFile) {
                    task.outcome = Outcome::Delete;
                    task.remove.name = task.pair.entryName;
                    task.remove.fingerprint = OldFileFingerprint(*task.pair.oldFile, mode, nullptr, advance);
                    continue;
                }
                if (!task.pair.oldFile) {
                    const TreeFile& newFile = *task.pair.newFile;
                    const Bytes newData = ReadWholeFile(newFile.path);
                    if (newData.size() != newFile.size)
                        throw FileError(newFile.name + ": changed while the trees were compared");
                    task.outcome = Outcome::Add;
                    StoreAddedFile(manifest, task, newData, encoderThreads, cache, advance);
                    continue;
                }
                const TreeFile& oldFile = *task.pair.oldFile;
                const TreeFile& newFile = *task.pair.newFile;
                Bytes oldData = ReadWholeFile(oldFile.path);
                Bytes newData = ReadWholeFile(newFile.path);
                if (oldData.size() != oldFile.size || newData.size() != newFile.size)
                    throw FileError(newFile.name + ": changed while the trees were compared");
                if (oldData == newData) {
                    advance(oldData.size() + newData.size());
                    continue;
                }
                task.outcome = Outcome::Update;
                task.update.name = task.pair.entryName;
                task.update.lastWriteTime = newFile.lastWriteTime;
                task.update.fingerprint = OldFileFingerprint(oldFile, mode, &oldData, advance);
                task.update.record = EncodeRecord(manifest, oldData, newFile, newData, encoderThreads, cache,
                                                  mode == VERIFY_MD5 ? &task.update.fingerprint : nullptr);
                advance(oldData.size() + newData.size());
            } catch (const std::exception& error) {
                task.error = error.what();
                failed = true;
            }
        }
    };

    if (workers <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < workers; ++t) pool.emplace_back(worker);
        for (std::thread& thread : pool) thread.join();
    }
    for (const Task& task : tasks)
        if (!task.error.empty()) throw BuildError(task.error);
}

// The added files whose names find no base are looked for by content; returns the bytes that
// encoding against the bases found adds to the work.
uint64_t FindBasesOfRenamedFiles(std::vector<Task>& tasks, const std::vector<size_t>& withoutBase,
                                 const std::vector<BaseCandidate>& oldFiles, const Tree& oldTree)
{
    std::vector<BaseCandidate> added;
    for (size_t task : withoutBase) {
        const TreeFile& file = *tasks[task].pair.newFile;
        added.push_back({file.name, file.size, file.path});
    }
    std::vector<long> bases;
    try {
        bases = FindBasesByContent(oldFiles, added);
    } catch (const FileError& error) {
        throw BuildError(error.what());
    }
    uint64_t bytes = 0;
    for (size_t i = 0; i < bases.size(); ++i) {
        if (bases[i] < 0) continue;
        tasks[withoutBase[i]].base = &oldTree.files[size_t(bases[i])];
        bytes += oldTree.files[size_t(bases[i])].size;
    }
    return bytes;
}

// Gives each added file stored against a base the index of that base among the verified old
// files: its update entry, its delete entry, or a kept entry made for it when the update leaves it
// alone. Known only once every table is complete.
void NameBases(const std::vector<Task>& tasks, const std::map<const TreeFile*, size_t>& updated,
               const std::map<const TreeFile*, size_t>& deleted, uint8_t mode, PackageDefinition& definition)
{
    std::map<const TreeFile*, size_t> kept;
    const size_t verifiedBefore = definition.updates.size() + definition.deletes.size();
    for (const Task& task : tasks) {
        if (task.outcome != Outcome::Add || !task.againstBase) continue;
        AddEntry& add = definition.adds[task.addIndex];
        add.storage = ADD_STORAGE_BASE_RECORD;
        definition.formatVersion = PACKAGE_ADD_BASE_VERSION;
        if (auto update = updated.find(task.base); update != updated.end()) {
            add.baseIndex = uint32_t(update->second);
        } else if (auto remove = deleted.find(task.base); remove != deleted.end()) {
            add.baseIndex = uint32_t(definition.updates.size() + remove->second);
        } else {
            auto [entry, made] = kept.emplace(task.base, definition.kept.size());
            if (made)
                definition.kept.push_back({EntryName(task.base->name), OldFileFingerprint(*task.base, mode, nullptr)});
            add.baseIndex = uint32_t(verifiedBefore + entry->second);
        }
    }
}

std::vector<std::string> Excludes(const BuildOptions& options)
{
    std::vector<std::string> excludes = options.manifest.excludes;
    excludes.insert(excludes.end(), options.excludes.begin(), options.excludes.end());
    return excludes;
}

// The header and the four tables that bring the old tree of `oldVersion` to the new tree.
PackageDefinition PlanTables(const BuildOptions& options, const std::string& oldDir, const std::string& oldVersion,
                             RecordCache* cache, std::vector<std::string>& warnings)
{
    const Manifest& manifest = options.manifest;
    const std::vector<std::string> excludes = Excludes(options);

    Tree oldTree, newTree;
    try {
        oldTree = WalkTree(oldDir, excludes);
        newTree = WalkTree(options.newDir, excludes);
    } catch (const FileError& error) {
        throw BuildError(error.what());
    }
    for (const std::string& name : oldTree.skipped) warnings.push_back("old tree: skipped " + name + " (not a regular file)");
    for (const std::string& name : newTree.skipped) warnings.push_back("new tree: skipped " + name + " (not a regular file)");

    const TreeIndex oldTreeIndex = IndexTreeOnce(oldTree, "old");
    const TreeIndex newTreeIndex = IndexTreeOnce(newTree, "new");
    const auto& oldIndex = oldTreeIndex.files;
    const auto& newIndex = newTreeIndex.files;
    const std::set<std::string>& oldFolders = oldTreeIndex.folders;
    const std::set<std::string>& newFolders = newTreeIndex.folders;

    PackageDefinition definition = manifest.header;
    std::vector<Task> tasks;
    uint64_t totalBytes = 0;
    std::vector<BaseCandidate> baseCandidates;
    // A base must have an entry name whose path the updater can hold, like every file the package
    // names; a size of 0 leaves a file without one out, and keeps the indexes those of the tree.
    for (const TreeFile& file : oldTree.files) {
        try {
            CheckEntryPath(EntryName(file.name), file.name, manifest.folderLength, std::string());
            baseCandidates.push_back({file.name, file.size, file.path});
        } catch (const NameError&) {
            baseCandidates.push_back({file.name, 0, std::string()});
        }
    }
    const BaseFinder baseFinder(baseCandidates);
    std::vector<size_t> withoutBase;  // the added files' tasks that no name finds a base for

    try {
        for (const TreeFile& file : newTree.files) {
            CheckSize(file, "new");
            const std::string folded = FoldCase(file.name);
            if (oldFolders.count(folded))
                throw BuildError(file.name + ": a folder in the old tree is a file in the new one; the updater cannot "
                                 "remove folders");
            auto old = oldIndex.find(folded);
            Pair pair;
            pair.newFile = &file;
            pair.entryName = EntryName(file.name);
            if (old == oldIndex.end()) {
                // The updater creates files, never folders: the file's folder must already exist.
                const std::string parent = ParentOf(file.name);
                if (!parent.empty() && !oldFolders.count(FoldCase(parent)))
                    throw BuildError(file.name + ": its folder " + parent +
                                     " does not exist in the old tree, and the updater cannot create folders");
                CheckEntryPath(pair.entryName, file.name, manifest.folderLength, std::string());
                AddEntry add;
                add.name = pair.entryName;
                add.lastWriteTime = file.lastWriteTime;
                add.sourcePath = file.path;
                add.sourceSize = file.size;
                definition.adds.push_back(std::move(add));
                if (manifest.recordFormat == RecordFormat::Compact && file.size > 0) {
                    Task task;
                    task.pair = pair;
                    task.addIndex = definition.adds.size() - 1;
                    const long base = baseFinder.Find(file.name, file.size);
                    if (base >= 0) task.base = &oldTree.files[size_t(base)];
                    totalBytes += file.size + (task.base ? task.base->size : 0);
                    if (!task.base) withoutBase.push_back(tasks.size());
                    tasks.push_back(std::move(task));
                }
                continue;
            }
            pair.oldFile = old->second;
            CheckSize(*pair.oldFile, "old");
            if (pair.oldFile->size == file.size && pair.oldFile->size == 0) continue;
            // The entry may be updated: its backup must fit too (checked on the name it will get).
            CheckEntryPath(pair.entryName, file.name, manifest.folderLength, oldVersion);
            totalBytes += pair.oldFile->size + file.size;
            Task task;
            task.pair = pair;
            tasks.push_back(std::move(task));
        }
        for (const TreeFile& file : oldTree.files) {
            CheckSize(file, "old");
            const std::string folded = FoldCase(file.name);
            if (newIndex.count(folded)) continue;
            if (newFolders.count(folded))
                throw BuildError(file.name + ": a file in the old tree is a folder in the new one; the updater cannot "
                                 "create folders");
            Pair pair;
            pair.oldFile = &file;
            pair.entryName = EntryName(file.name);
            CheckEntryPath(pair.entryName, file.name, manifest.folderLength, oldVersion);
            if (manifest.header.verificationMode == VERIFY_MD5) totalBytes += file.size;
            Task task;
            task.pair = pair;
            tasks.push_back(std::move(task));
        }
    } catch (const NameError& error) {
        throw BuildError(error.what());
    }
    totalBytes += FindBasesOfRenamedFiles(tasks, withoutBase, baseCandidates, oldTree);
    for (const std::string& folder : oldTree.folders)
        if (!newFolders.count(FoldCase(folder)))
            warnings.push_back("folder " + folder + " is not in the new tree; the updater leaves it in place");
    for (const std::string& folder : newTree.folders)
        if (!oldFolders.count(FoldCase(folder)))
            warnings.push_back("folder " + folder + " is new and empty; the updater cannot create folders");

    if (manifest.recordFormat == RecordFormat::Compact && (manifest.blockSize != 0 || manifest.operationCost != 0))
        warnings.push_back("block_size and operation_cost shape classic records only; record_format is \"compact\"");

    RunTasks(tasks, options, totalBytes, cache);
    std::map<const TreeFile*, size_t> updated, deleted;
    for (Task& task : tasks) {
        if (task.outcome == Outcome::Update) {
            updated[task.pair.oldFile] = definition.updates.size();
            definition.updates.push_back(std::move(task.update));
        } else if (task.outcome == Outcome::Delete) {
            deleted[task.pair.oldFile] = definition.deletes.size();
            definition.deletes.push_back(std::move(task.remove));
        } else if (task.outcome == Outcome::Add && !task.addRecord.empty()) {
            AddEntry& add = definition.adds[task.addIndex];
            add.data = std::move(task.addRecord);
            add.storage = ADD_STORAGE_RECORD;
            add.sourcePath.clear();
            add.sourceSize = 0;
            definition.formatVersion = PACKAGE_ADD_STORAGE_VERSION;
        }
    }
    NameBases(tasks, updated, deleted, manifest.header.verificationMode, definition);
    return definition;
}

// One section for each old release, each planned as a package of its own would be, sharing the
// records of pairs they have in common; then the new version's files, and the checks that make
// the updater find each release as itself.
PackageDefinition PlanMultiVersionPackage(const BuildOptions& options, std::vector<std::string>& warnings)
{
    PackageDefinition definition = options.manifest.header;
    definition.formatVersion = PACKAGE_MULTI_VERSION;
    RecordCache cache;
    std::vector<std::string> oldDirs;
    for (const OldRelease& release : options.manifest.from) {
        std::vector<std::string> found;
        PackageDefinition tables = PlanTables(options, release.tree, release.version, &cache, found);
        for (const std::string& warning : found) warnings.push_back(Cp932ToUtf8(release.version) + ": " + warning);
        definition.versions.push_back(TakeVersionTables(release.version, std::move(tables)));
        oldDirs.push_back(release.tree);
    }
    try {
        PrepareDetection(definition, oldDirs, options.newDir, Excludes(options), options.manifest.folderLength,
                         warnings);
    } catch (const DetectionError& error) {
        throw BuildError(error.what());
    } catch (const FileError& error) {
        throw BuildError(error.what());
    }
    return definition;
}

}  // namespace

PackageDefinition PlanPackage(const BuildOptions& options, std::vector<std::string>& warnings)
{
    const std::vector<OldRelease>& from = options.manifest.from;
    if (!from.empty() && !options.oldDir.empty())
        throw BuildError("the old tree is given twice: use --old with old_version, or [[from]] tables, not both");
    if (from.empty() && options.oldDir.empty()) throw BuildError("no old tree: give --old DIR or [[from]] tables");
    if (from.size() > 1) return PlanMultiVersionPackage(options, warnings);
    const std::string& oldDir = from.empty() ? options.oldDir : from[0].tree;
    return PlanTables(options, oldDir, options.manifest.header.oldVersion, nullptr, warnings);
}

namespace {

// Signs the finished update before it gets its final name, so that a signing failure leaves no
// output behind, like any other failure of the build.
void SignInPlace(const SigningSettings& signing, AtomicOutputFile& exe)
{
    exe.Close();
    const std::string signedPath = exe.tempPath() + ".signed";
    try {
        SignExecutable(signing, exe.tempPath(), signedPath);
        RenameFile(signedPath, exe.tempPath());
    } catch (...) {
        RemoveFileQuietly(signedPath);
        throw;
    }
}

}  // namespace

BuildSummary BuildPackage(const BuildOptions& options)
{
    if (options.outputExe.empty() && options.packageOnly.empty())
        throw BuildError("no output: give -o FILE, --package-only FILE or both");
    BuildSummary summary;

    Bytes stub;
    if (!options.outputExe.empty()) {
        try {
            stub = ReadWholeFile(options.stubPath);
        } catch (const FileError& error) {
            throw BuildError(std::string("stub: ") + error.what());
        }
        if (stub.size() != PACKAGE_OFFSET)
            throw BuildError(options.stubPath + ": the stub must be exactly " + std::to_string(PACKAGE_OFFSET) +
                             " bytes, it is " + std::to_string(stub.size()));
        try {
            WriteExecutionLevel(stub, options.manifest.executionLevel);
        } catch (const ImageError& error) {
            throw BuildError(options.stubPath + ": " + error.what());
        }
    }

    // A signing fault is found before the long part of the build, and leaves no output either.
    if (!options.outputExe.empty()) CheckSigningSettings(options.manifest.signing);
    PackageDefinition definition = PlanPackage(options, summary.warnings);
    summary.updates = definition.updates.size();
    summary.adds = definition.adds.size();
    summary.deletes = definition.deletes.size();
    for (const VersionTables& version : definition.versions) {
        summary.updates += version.updates.size();
        summary.adds += version.adds.size();
        summary.deletes += version.deletes.size();
    }
    summary.versions = std::max<size_t>(1, definition.versions.size());

    try {
        std::unique_ptr<AtomicOutputFile> exe, package;
        // The image's checksum covers the whole file, the package behind the stub included.
        std::unique_ptr<ImageChecksum> checksum;
        if (!options.outputExe.empty()) {
            exe.reset(new AtomicOutputFile(options.outputExe));
            exe->Write(stub.data(), stub.size());
            checksum.reset(new ImageChecksum(ImageChecksumOffset(stub)));
            checksum->Add(stub.data(), stub.size());
        }
        if (!options.packageOnly.empty()) package.reset(new AtomicOutputFile(options.packageOnly));
        summary.packageSize = WritePackageTo(definition, [&](const uint8_t* data, size_t size) {
            if (exe) exe->Write(data, size);
            if (checksum) checksum->Add(data, size);
            if (package) package->Write(data, size);
        });
        if (exe) {
            const uint32_t value = checksum->Value();
            const uint8_t field[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
            exe->WriteAt(ImageChecksumOffset(stub), field, sizeof field);
        }
        // Signing covers the level and sets the checksum of the signed file.
        if (exe && options.manifest.signing.enabled) SignInPlace(options.manifest.signing, *exe);
        if (exe) exe->Commit();
        if (package) package->Commit();
    } catch (const std::length_error& error) {
        throw BuildError(error.what());
    } catch (const FileError& error) {
        throw BuildError(error.what());
    }
    return summary;
}

}  // namespace zev
