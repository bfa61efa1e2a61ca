// Rollback and backup clean-up over real update runs: every entry of a mixed package failing in
// turn must leave the target folder exactly as it was, and a clean-up after success must leave
// no backup behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_operations.h"
#include "engine/interrupted_run.h"
#include "engine/rollback.h"
#include "support/file_io.h"
#include "support/folder_journal.h"
#include "support/path_text.h"
#include "support/restore_journal.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

const uint64_t kBaseTime = 125000000000000000ull;
const uint64_t kNewTime = 126939448289876543ull;
const DWORD kBlockSize = 64;

enum Fault {
    NO_FAULT,
    CORRUPT_RECORD,     // update: wrong magic
    FAIL_MIDWAY,        // update: a copy beyond the old file after some bytes were written
    BACKUP_NAME_TAKEN,  // update, replacing add, remove: a stale file bears the backup name
    MISSING_SUBFOLDER,  // add: its folder does not exist
    SHORT_PACKAGE,      // add: the package ends inside its bytes
    CANCEL,             // update, add: cancel requested as the entry is announced
    FILE_MISSING,       // remove: the file is not there
};

struct Item {
    char table;           // 'u' update, 'a' add, 'd' delete
    const char* name;
    const char* oldText;  // null: no file at the path before the update
    size_t newSize;       // add: bytes written
};

// Worker order: updates, adds, deletes. Subfolders by backslash and by slash, an add that replaces
// a file of the user's, and a double-byte name whose second byte is a backslash (ソ).
const Item kItems[] = {
    {'u', "a.txt", "alpha", 0},
    {'u', "lib\\b.bin", "bravo", 0},
    {'u', "lib/c.dat", "charlie", 0},
    {'a', "readme.txt", "the user's own readme", 9},
    {'a', "lib\\new.dll", nullptr, 3000},
    {'a', "new.txt", nullptr, 10},
    {'d', "old.txt", "obsolete", 0},
    {'d', "lib\\gone.bin", "gone", 0},
    {'d', "lib\\ソ.dat", "so", 0},
};
const size_t kItemCount = sizeof(kItems) / sizeof(kItems[0]);

PackageFileTime ToFileTime(uint64_t time) { return {(uint32_t)time, (uint32_t)(time >> 32)}; }

// The state of the run under test: an UpdateRun or a Journaled test fills it, and the rollback and
// the clean-up work from it as the dialog does from the process-wide one.
AppState s_app;

void RollBack()
{
    FolderPath folder = TargetFolderOf(&s_app);
    RollBackFiles(s_app.journal, &folder, s_app.oldVersion);
}
void DeleteBackups()
{
    FolderPath folder = TargetFolderOf(&s_app);
    DeleteBackupFiles(s_app.journal, &folder, s_app.oldVersion);
}

Bytes AddedBytes(const Item& item)
{
    Bytes out(item.newSize);
    for (size_t i = 0; i < out.size(); ++i) out[i] = (uint8_t)(i * 13 + item.name[0]);
    return out;
}

std::string BackupOf(const std::string& name) { return name + ".2.01.old"; }

// One update of kItems applied as the worker applies it, with one fault placed on one entry.
class UpdateRun {
public:
    UpdateRun(size_t faultAt, Fault fault) : faultAt_(faultAt), fault_(fault)
    {
        InitAppState(&s_app);
        CopyText(s_app.targetFolder, sizeof(s_app.targetFolder), target_.path().c_str());
        strcpy(s_app.oldVersion, "2.01");
                CreateDirectoryA((target_ / "lib").c_str(), nullptr);
        WriteFileText(target_ / "lib\\unrelated.txt", "not in the package");
        uint64_t time = kBaseTime;
        for (size_t i = 0; i < kItemCount; ++i) {
            const Item& item = kItems[i];
            if (item.oldText == nullptr || Faulty(i, FILE_MISSING)) continue;
            WriteFileText(target_ / item.name, item.oldText);
            SetLastWriteTime(target_ / item.name, time += 1234567);
        }
        for (size_t i = 0; i < kItemCount; ++i)
            if (Faulty(i, BACKUP_NAME_TAKEN)) WriteFileText(target_ / SanitizedBackup(kItems[i].name), "stale");
        BuildEntries();
    }
    ~UpdateRun() { DestroyAppState(&s_app); }

    // Updates, then adds, then deletes, stopping at the first result other than RESULT_OK; only the
    // first count entries, writing each step into the folder's journal first when one is given.
    ResultCode Apply(size_t count = kItemCount, FolderJournal* folderJournal = nullptr)
    {
        ByteSource* package = package_->Open();
        UpdateContext context = MakeUpdateContext(&s_app, &recorder_);
        context.folderJournal = folderJournal;
        for (size_t i = 0; i < count; ++i) {
            ResultCode result = RESULT_OK;
            switch (kItems[i].table) {
            case 'u': result = UpdateFile(&context, package, &entries_[i]); break;
            case 'a': result = AddFile(&context, package, &entries_[i]); break;
            default: result = RemoveFile(&context, entries_[i].name); break;
            }
            if (result != RESULT_OK) return result;
        }
        return RESULT_OK;
    }
    // The first count entries with the folder's journal, then the process ends: nothing is rolled back.
    ResultCode ApplyAndEnd(size_t count)
    {
        FolderJournal journal;
        FolderPath folder = TargetFolderOf(&s_app);
        if (!CreateFolderJournal(&journal, &folder)) return ERR_WRITE;
        ResultCode result = Apply(count, &journal);
        CloseFolderJournal(&journal);
        return result;
    }
    std::string JournalPath() const { return target_ / FOLDER_JOURNAL_NAME; }
    // The next run's undo of what the journal names.
    ResultCode Undo()
    {
        DWORD systemError;
        FolderPath folder = TargetFolderOf(&s_app);
        return UndoInterruptedRun(&folder, recorder_.sink(), &systemError);
    }
    const EventRecorder& recorder() const { return recorder_; }
    TreeSnapshot Snapshot() const { return SnapshotTree(target_.path()); }
    const TempFolder& target() const { return target_; }

private:
    bool Faulty(size_t index, Fault fault) const { return index == faultAt_ && fault_ == fault; }
    static std::string SanitizedBackup(const std::string& name)
    {
        std::string backup = BackupOf(name);
        return name.find('/') == std::string::npos ? backup : "lib_" + BackupOf(name.substr(4));
    }
    DWORD Store(const Bytes& bytes)
    {
        DWORD offset = (DWORD)body_.size();
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return offset;
    }
    void BuildEntries()
    {
        body_ = MakeBytes("package body");
        entries_.assign(kItemCount, FileEntry());
        std::vector<std::pair<size_t, Bytes>> cut;
        size_t updates = 0, adds = 0;
        for (size_t i = 0; i < kItemCount; ++i) {
            const Item& item = kItems[i];
            FileEntry& entry = entries_[i];
            ZeroMemory(&entry, sizeof(entry));
            strcpy(entry.name, item.name);
            entry.lastWriteTime = ToFileTime(kNewTime + i);
            Bytes data;
            if (item.table == 'u') {
                std::vector<zev::DiffOp> ops = {zev::CopyRange(0, (uint32_t)strlen(item.oldText)),
                                                zev::LiteralRange(MakeBytes(" v2"))};
                if (Faulty(i, FAIL_MIDWAY)) ops.push_back(zev::CopyBlock(1000));
                ops.push_back(zev::EndOp());
                data = zev::WriteDiffRecord(kBlockSize, ops, DIFF_MAX_VERSION,
                                            Faulty(i, CORRUPT_RECORD) ? "ZEX " : DIFF_MAGIC);
                if (Faulty(i, CANCEL)) recorder_.CancelOn(EV_UPDATING_FILE, updates + 1);
                ++updates;
            } else if (item.table == 'a') {
                data = AddedBytes(item);
                if (Faulty(i, MISSING_SUBFOLDER)) snprintf(entry.name, sizeof(entry.name), "nosuch\\%s", item.name);
                if (Faulty(i, CANCEL)) recorder_.CancelOn(EV_ADDING_FILE, adds + 1);
                if (Faulty(i, SHORT_PACKAGE)) cut.push_back({i, Bytes(data.begin(), data.begin() + data.size() / 2)});
                ++adds;
            }
            entry.dataOffset = Store(data);
            entry.dataSize = (DWORD)data.size();
        }
        // A cut copy at the very end, so that reading the whole entry runs past the package's end.
        for (auto& [index, bytes] : cut) entries_[index].dataOffset = Store(bytes);
        package_ = std::make_unique<PackageFile>(work_ / "package.exe", body_);
    }

    size_t faultAt_;
    Fault fault_;
    TempFolder work_;
    TempFolder target_;
    EventRecorder recorder_;
    Bytes body_;
    std::vector<FileEntry> entries_;
    std::unique_ptr<PackageFile> package_;
};

ResultCode ExpectedResult(Fault fault)
{
    switch (fault) {
    case CORRUPT_RECORD: return ERR_BAD_DIFF;
    case FAIL_MIDWAY: return ERR_OLD_READ;
    case BACKUP_NAME_TAKEN: return ERR_RENAME;
    case MISSING_SUBFOLDER: return ERR_NEW_OPEN;
    case SHORT_PACKAGE: return ERR_PACKAGE_READ;
    case CANCEL: return RESULT_CANCELLED;
    case FILE_MISSING: return ERR_RENAME;
    default: return RESULT_OK;
    }
}

std::vector<Fault> FaultsFor(const Item& item)
{
    switch (item.table) {
    case 'u': return {CORRUPT_RECORD, FAIL_MIDWAY, BACKUP_NAME_TAKEN, CANCEL};
    case 'a':
        if (item.oldText != nullptr) return {BACKUP_NAME_TAKEN, MISSING_SUBFOLDER, SHORT_PACKAGE, CANCEL};
        return {MISSING_SUBFOLDER, SHORT_PACKAGE, CANCEL};
    default: return {BACKUP_NAME_TAKEN, FILE_MISSING};
    }
}

std::vector<std::string> JournalPaths()
{
    std::vector<std::string> out;
    for (int i = 0; i < JournalCount(s_app.journal); ++i) out.push_back(JournalGet(s_app.journal, i));
    return out;
}

TEST(RollBack, EveryFailureAtEveryEntryRestoresTheFolderExactly)
{
    for (size_t at = 0; at < kItemCount; ++at) {
        for (Fault fault : FaultsFor(kItems[at])) {
            SCOPED_TRACE(std::string("entry ") + kItems[at].name + ", fault " + std::to_string(fault));
            UpdateRun run(at, fault);
            TreeSnapshot before = run.Snapshot();
            EXPECT_EQ(run.Apply(), ExpectedResult(fault));
            if (JournalCount(s_app.journal) > 0) RollBack();
            EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
        }
    }
}

TEST(RollBack, UndoesACompleteUpdateToo)
{
    UpdateRun run(kItemCount, NO_FAULT);
    TreeSnapshot before = run.Snapshot();
    ASSERT_EQ(run.Apply(), RESULT_OK);
    RollBack();
    EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
}

TEST(DeleteBackups, AfterSuccessOnlyTheNewStateRemains)
{
    UpdateRun run(kItemCount, NO_FAULT);
    TreeSnapshot before = run.Snapshot();
    ASSERT_EQ(run.Apply(), RESULT_OK);
    std::vector<std::string> journal = JournalPaths();
    ASSERT_EQ(journal.size(), kItemCount);  // one recording per entry, in the order applied
    for (size_t i = 0; i < kItemCount; ++i) EXPECT_EQ(journal[i], run.target() / kItems[i].name);

    DeleteBackups();
    TreeSnapshot expected = before;
    for (size_t i = 0; i < kItemCount; ++i) {
        const Item& item = kItems[i];
        std::string key = item.name;
        for (char& c : key)
            if (c == '/') c = '\\';
        FileState state;
        state.lastWriteTime = kNewTime + i;
        if (item.table == 'u') state.contents = MakeBytes(std::string(item.oldText) + " v2");
        if (item.table == 'a') state.contents = AddedBytes(item);
        if (item.table == 'd') expected.erase(key);
        else expected[key] = state;
    }
    EXPECT_EQ(DescribeDifference(expected, run.Snapshot()), "");
    // The journal is left as it was for the dialog.
    EXPECT_EQ(JournalPaths(), journal);
}

// The folder's journal: a process ended after any number of entries, or right after any fault
// (nothing rolled back), is undone by the next run from the journal alone, and the journal goes.
TEST(InterruptedRun, EndedAfterAnyEntryOrAtAnyFaultIsUndoneExactly)
{
    for (size_t at = 0; at <= kItemCount; ++at) {
        std::vector<Fault> faults = {NO_FAULT};
        if (at < kItemCount)
            for (Fault fault : FaultsFor(kItems[at])) faults.push_back(fault);
        for (Fault fault : faults) {
            SCOPED_TRACE("ended at entry " + std::to_string(at) + ", fault " + std::to_string(fault));
            UpdateRun run(at, fault);
            TreeSnapshot before = run.Snapshot();
            EXPECT_EQ(run.ApplyAndEnd(fault == NO_FAULT ? at : kItemCount), ExpectedResult(fault));
            ASSERT_EQ(run.Undo(), RESULT_OK);
            EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
            EXPECT_EQ(run.Undo(), RESULT_OK);  // nothing left to do
        }
    }
}

// The power cut hits an append: the journal ends anywhere, and is read up to its last whole entry.
// The folder holds what the steps of those entries did, and the undo gives back the old folder.
TEST(InterruptedRun, JournalCutAtEveryByteIsUndoneFromItsWholeEntries)
{
    Bytes whole;
    {
        UpdateRun run(kItemCount, NO_FAULT);
        ASSERT_EQ(run.ApplyAndEnd(kItemCount), RESULT_OK);
        whole = ReadFileBytes(run.JournalPath());
    }
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ByteSource source;
        MemorySourceInit(&source, whole.data(), (uint32_t)cut);
        uint32_t position;
        JournalRead read = ReadJournalHeader(&source, &position);
        size_t entries = 0;
        JournalEntry entry;
        while (read == JOURNAL_ENTRY && (read = ReadJournalEntry(&source, &position, &entry)) == JOURNAL_ENTRY) ++entries;
        ASSERT_EQ(read, JOURNAL_END);
        UpdateRun run(kItemCount, NO_FAULT);
        TreeSnapshot before = run.Snapshot();
        ASSERT_EQ(run.ApplyAndEnd(entries), RESULT_OK);
        ASSERT_TRUE(DeleteFileA(run.JournalPath().c_str()));
        WriteFileBytes(run.JournalPath(), Bytes(whole.begin(), whole.begin() + cut));
        ASSERT_EQ(run.Undo(), RESULT_OK);
        EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
    }
}

// An undo that cannot finish (a file held open) keeps the journal; run again, it finishes.
TEST(InterruptedRun, UndoCutShortIsFinishedByTheNextOne)
{
    UpdateRun run(kItemCount, NO_FAULT);
    TreeSnapshot before = run.Snapshot();
    ASSERT_EQ(run.ApplyAndEnd(kItemCount), RESULT_OK);
    ScopedHandle lock(OpenForRead((run.target() / "a.txt").c_str(), 0));
    ASSERT_TRUE(lock.IsValid());
    EXPECT_EQ(run.Undo(), ERR_RENAME);
    EXPECT_EQ(run.recorder().Texts(EV_RECOVERY_FAILED), std::vector<std::string>{run.target() / "a.txt"});
    EXPECT_EQ(run.recorder().Count(EV_RECOVERY_END), 0u);
    EXPECT_TRUE(PathExists(run.JournalPath()));
    EXPECT_EQ(ReadFileBytes(run.target() / "old.txt"), MakeBytes("obsolete"));  // the others were undone
    lock.Close();
    ASSERT_EQ(run.Undo(), RESULT_OK);
    EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
}

// A journal that cannot take the step stops it before anything is touched.
TEST(InterruptedRun, StepTheJournalRefusesIsNotTaken)
{
    UpdateRun run(kItemCount, NO_FAULT);
    TreeSnapshot before = run.Snapshot();
    FolderJournal readOnly = {OpenForRead((run.target() / "a.txt").c_str(), FILE_SHARE_READ), 0};
    ASSERT_NE(readOnly.file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run.Apply(1, &readOnly), ERR_WRITE);
    CloseFolderJournal(&readOnly);
    EXPECT_EQ(JournalCount(s_app.journal), 0);
    EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
}

// An add entry naming a path twice records it twice; the walk over every recording undoes both.
class Journaled : public ::testing::Test {
public:
    void SetUp() override
    {
        InitAppState(&s_app);
        CopyText(s_app.targetFolder, sizeof(s_app.targetFolder), target.path().c_str());
        strcpy(s_app.oldVersion, "2.01");
        body = MakeBytes("first!second");
        package = std::make_unique<PackageFile>(work / "package.exe", body);
    }
    void TearDown() override { DestroyAppState(&s_app); }
    ResultCode Add(const char* name, bool second)
    {
        FileEntry entry;
        ZeroMemory(&entry, sizeof(entry));
        strcpy(entry.name, name);
        entry.dataOffset = second ? 6 : 0;
        entry.dataSize = second ? 6 : 5;
        UpdateContext context = MakeUpdateContext(&s_app, &recorder);
        return AddFile(&context, package->Open(), &entry);
    }
    ResultCode Remove(const char* name)
    {
        UpdateContext context = MakeUpdateContext(&s_app, &recorder);
        return RemoveFile(&context, name);
    }
    void Existing(const std::string& name, const std::string& text, uint64_t time)
    {
        WriteFileText(target / name, text);
        SetLastWriteTime(target / name, time);
    }

    TempFolder work;
    TempFolder target;
    EventRecorder recorder;
    Bytes body;
    std::unique_ptr<PackageFile> package;
};

TEST_F(Journaled, PathAddedTwiceIsUndoneByBothRecordings)
{
    Existing("keep.txt", "unrelated", kBaseTime);
    TreeSnapshot before = SnapshotTree(target.path());
    EXPECT_EQ(Add("dup.txt", false), RESULT_OK);
    EXPECT_EQ(Add("dup.txt", true), RESULT_OK);  // the first copy goes to the backup name
    EXPECT_EQ(JournalPaths(), (std::vector<std::string>{target / "dup.txt", target / "dup.txt"}));
    EXPECT_EQ(ReadFileBytes(target / "dup.txt.2.01.old"), MakeBytes("first"));
    RollBack();
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");
}

TEST_F(Journaled, PathAddedTwiceLeavesTheSecondCopyAfterCleanUp)
{
    EXPECT_EQ(Add("dup.txt", false), RESULT_OK);
    EXPECT_EQ(Add("dup.txt", true), RESULT_OK);
    DeleteBackups();
    TreeSnapshot after = SnapshotTree(target.path());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after["dup.txt"].contents, MakeBytes("second"));
}

TEST_F(Journaled, ExistingFileAddedTwiceComesBack)
{
    Existing("readme.txt", "user's own", kBaseTime);
    TreeSnapshot before = SnapshotTree(target.path());
    EXPECT_EQ(Add("readme.txt", false), RESULT_OK);
    EXPECT_EQ(Add("readme.txt", true), ERR_RENAME);  // its backup name is taken by the user's file
    EXPECT_EQ(JournalPaths().size(), 1u);
    RollBack();
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");
}

TEST_F(Journaled, AddedThenRemovedPathIsUndone)
{
    TreeSnapshot before = SnapshotTree(target.path());
    EXPECT_EQ(Add("both.txt", false), RESULT_OK);
    EXPECT_EQ(Remove("both.txt"), RESULT_OK);
    EXPECT_EQ(JournalPaths().size(), 2u);
    RollBack();
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");
}

// A recorded path outside the target folder: its backup is looked for beside it, with the
// double-byte aware split (ソ ends in the byte of a backslash).
TEST_F(Journaled, PathOutsideTheTargetFolderFindsItsBackupBesideIt)
{
    TempFolder elsewhere;
    const std::string names[] = {"ソ", "aソ.txt"};
    for (const std::string& name : names) {
        WriteFileText(elsewhere / name, "new");
        WriteFileText(elsewhere / (name + ".2.01.old"), "old " + name);
        JournalAdd(s_app.journal, (elsewhere / name).c_str());
    }
    RollBack();
    for (const std::string& name : names) {
        EXPECT_EQ(ReadFileBytes(elsewhere / name), MakeBytes("old " + name));
        EXPECT_FALSE(PathExists(elsewhere / (name + ".2.01.old")));
    }
    for (const std::string& name : names) WriteFileText(elsewhere / (name + ".2.01.old"), "old");
    DeleteBackups();
    for (const std::string& name : names) {
        EXPECT_TRUE(PathExists(elsewhere / name));
        EXPECT_FALSE(PathExists(elsewhere / (name + ".2.01.old")));
    }
}

TEST_F(Journaled, LockedFileStaysAndTheWalkGoesOn)
{
    Existing("a.txt", "a old", kBaseTime);
    Existing("b.txt", "b old", kBaseTime + 1);
    ASSERT_EQ(Remove("a.txt"), RESULT_OK);
    ASSERT_EQ(Remove("b.txt"), RESULT_OK);
    WriteFileText(target / "a.txt", "a new");
    ScopedHandle lock(OpenForRead((target / "a.txt").c_str(), 0));
    ASSERT_TRUE(lock.IsValid());
    RollBack();
    lock.Close();
    EXPECT_EQ(ReadFileBytes(target / "a.txt"), MakeBytes("a new"));
    EXPECT_EQ(ReadFileBytes(target / "a.txt.2.01.old"), MakeBytes("a old"));
    EXPECT_EQ(ReadFileBytes(target / "b.txt"), MakeBytes("b old"));
    EXPECT_EQ(GetLastWriteTime(target / "b.txt"), kBaseTime + 1);
}

TEST_F(Journaled, NothingRecordedTouchesNothing)
{
    Existing("x.txt", "x", kBaseTime);
    Existing("x.txt.2.01.old", "stale", kBaseTime);
    TreeSnapshot before = SnapshotTree(target.path());
    RollBack();
    DeleteBackups();
    JournalDestroy(s_app.journal);
    s_app.journal = nullptr;  // no journal at all counts 0
    RollBack();
    DeleteBackups();
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");
}

}  // namespace
