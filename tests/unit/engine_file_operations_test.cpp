// Update, add and remove operations on real files: backups, events, journal entries, and every
// way each can fail, with what it leaves on disk and in the journal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authoring/lib/compact_encoder.h"
#include "engine/file_operations.h"
#include "support/path_text.h"
#include "support/restore_journal.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

// The two times differ, so each test can tell from a file's last-write time whether it still
// carries its old time (kOldTime) or was finished with the entry's time (kNewTime).
const uint64_t kOldTime = 125000000000000001ull;
const uint64_t kNewTime = 126939448289876543ull;

// Splits the 64-bit time into its low 32 bits first, then its high 32 bits.
PackageFileTime ToFileTime(uint64_t time) { return {(uint32_t)time, (uint32_t)(time >> 32)}; }

// Old file ABCDEFGH, block size 4: the new file is ABCDxyEFGH (28 bytes of record).
Bytes WorkedRecord()
{
    // The old file is ABCDEFGH. The copies at 0 and 4 bring back ABCD and EFGH around the literal
    // xy, which gives the ABCDxyEFGH that the update test reads back.
    return zev::WriteDiffRecord(4, {zev::CopyBlock(0), zev::LiteralRange(MakeBytes("xy")), zev::CopyBlock(4),
                                    zev::EndOp()});
}

// Bytes from i * 31 + 7, wrapped to 8 bits. The pattern is fixed, so a copied file can be compared
// byte for byte and a piece written at the wrong place shows up.
Bytes Pattern(size_t size)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = (uint8_t)(i * 31 + 7);
    return out;
}

// Each test gets a fresh target folder for the files it updates. The work folder holds the package
// file, built from `body`. The recorder collects the events the operations send and can request a
// cancel.
class Operations : public ::testing::Test {
public:
    // SetUp also runs between cases of the table-driven tests, after TearDown, so it must leave
    // the state exactly as a new test would see it.
    void SetUp() override
    {
        InitAppState(&app);
        ASSERT_TRUE(CopyText(app.targetFolder, sizeof(app.targetFolder), target.path().c_str()));
        // The old version becomes part of every backup name, here as the suffix ".2.01.old".
        strcpy(app.oldVersion, "2.01");
        // These two calls clear any cancel left pending by an earlier case, so an operation runs
        // to its end unless a case asks otherwise.
        recorder.SetCancel(0);
        recorder.CancelOn(EV_FILE_PROGRESS, 0);
        body = MakeBytes("padding so that no record starts at offset 0");
    }
    // DestroyAppState releases the journal. The table-driven tests call it and SetUp again to get
    // an empty journal for each case.
    void TearDown() override { DestroyAppState(&app); }

    // Appends the bytes to the package body and returns where they start. An entry's dataOffset
    // and dataSize point at them there.
    DWORD Store(const Bytes& bytes)
    {
        // Offsets keep growing for the whole test, because `body` is never cut back between cases.
        DWORD offset = (DWORD)body.size();
        body.insert(body.end(), bytes.begin(), bytes.end());
        return offset;
    }
    // Writes the package file again from `body` on every operation. Changes made to `body` after
    // an entry was built, such as the "short package" cut, therefore do reach the operation.
    ByteSource* Package()
    {
        package.reset();  // closes the handle of the previous package file
        package = std::make_unique<PackageFile>(work / "package.exe", body);
        return package->Open();
    }
    // The operations as the worker calls them; systemError keeps what the last one said.
    ResultCode Update(const FileEntry& entry)
    {
        // A fresh context for each call, so the systemError copied out afterwards belongs to this
        // call alone. A success after a failure reads back as 0.
        UpdateContext context = MakeUpdateContext(&app, &recorder);
        ResultCode result = UpdateFile(&context, Package(), &entry);
        systemError = context.systemError;
        return result;
    }
    ResultCode Add(const FileEntry& entry, const AddBase* base = nullptr)
    {
        UpdateContext context = MakeUpdateContext(&app, &recorder);
        // With `base` null, an entry stored against a base fails with ERR_PACKAGE_READ (the "not
        // given" case).
        ResultCode result = AddFile(&context, Package(), &entry, base);
        systemError = context.systemError;
        return result;
    }
    ResultCode Remove(const std::string& name)
    {
        UpdateContext context = MakeUpdateContext(&app, &recorder);
        // RemoveFile takes only the name and reads nothing from the package.
        ResultCode result = RemoveFile(&context, name.c_str());
        systemError = context.systemError;
        return result;
    }
    // Builds an entry whose data lies at `offset` in the package body. Every entry carries
    // kNewTime, so a finished file can be told from one left by a failure.
    FileEntry Entry(const std::string& name, DWORD offset, DWORD size)
    {
        FileEntry entry;
        // The entry is zeroed first, so fields the test doesn't set, such as `storage`, hold zero.
        // Tests that want a record set `storage` themselves.
        ZeroMemory(&entry, sizeof(entry));
        strcpy(entry.name, name.c_str());
        entry.lastWriteTime = ToFileTime(kNewTime);
        entry.dataOffset = offset;
        entry.dataSize = size;
        return entry;
    }
    FileEntry UpdateEntry(const std::string& name, const Bytes& record)
    {
        return Entry(name, Store(record), (DWORD)record.size());
    }
    // The default contents match the old file that WorkedRecord copies from. kOldTime is set so a
    // backup can be shown to keep the time the file had.
    void OldFile(const std::string& name, const std::string& text = "ABCDEFGH")
    {
        WriteFileText(target / name, text);
        SetLastWriteTime(target / name, kOldTime);
    }
    // The paths the journal holds, in the order they were added. These are full paths under the
    // target folder.
    std::vector<std::string> Journal() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < JournalCount(app.journal); ++i) out.push_back(JournalGet(app.journal, i));
        return out;
    }
    // Each event as "code:text" or "code:value".
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        // Text events, such as announcements, show their path. Progress events show their value in
        // thousandths.
        for (const RecordedEvent& e : recorder.events())
            out.push_back(std::to_string(e.code) + ":" + (IsTextEvent(e.code) ? e.text : std::to_string(e.value)));
        return out;
    }
    std::string Ev(UINT code, const std::string& text) const { return std::to_string(code) + ":" + text; }
    // Takes the LPARAM overload for progress values, so an expected event prints the same way as a
    // recorded one.
    std::string Ev(UINT code, LPARAM value) const { return std::to_string(code) + ":" + std::to_string(value); }
    // A name that makes target folder + name exactly `length` bytes long.
    std::string NameForLength(size_t length) const { return std::string(length - target.path().size(), 'n'); }

    // `work` and `target` are separate folders, so the package file never appears in the target's
    // snapshots.
    TempFolder work;
    TempFolder target;
    AppState app;
    EventRecorder recorder;
    Bytes body;
    std::unique_ptr<PackageFile> package;
    // Whatever the last Update, Add or Remove left in its context's systemError.
    DWORD systemError = 0;
};

// ---- UpdateFile ----

TEST_F(Operations, UpdateMovesTheOldFileAsideAndRebuildsIt)
{
    // Before the call, the old file has the contents and time the record expects.
    OldFile("data.bin");
    FileEntry entry = UpdateEntry("data.bin", WorkedRecord());
    EXPECT_EQ(Update(entry), RESULT_OK);

    EXPECT_EQ(ReadFileBytes(target / "data.bin"), MakeBytes("ABCDxyEFGH"));
    // The rebuilt file takes the entry's time, not the time of the file it replaces.
    EXPECT_EQ(GetLastWriteTime(target / "data.bin"), kNewTime);
    EXPECT_EQ(ReadFileBytes(target / "data.bin.2.01.old"), MakeBytes("ABCDEFGH"));
    // The backup keeps the old file's time as well as its bytes.
    EXPECT_EQ(GetLastWriteTime(target / "data.bin.2.01.old"), kOldTime);
    // The journal holds the original path, not the backup path. The update records one entry.
    EXPECT_EQ(Journal(), std::vector<std::string>{target / "data.bin"});
    // First the announcement with the full path, then progress in thousandths, rising to 1000.
    std::vector<std::string> expected = {Ev(EV_UPDATING_FILE, target / "data.bin"), Ev(EV_FILE_PROGRESS, 535),
                                         Ev(EV_FILE_PROGRESS, 785), Ev(EV_FILE_PROGRESS, 964),
                                         Ev(EV_FILE_PROGRESS, 1000)};
    EXPECT_EQ(Events(), expected);
}

// Update and remove share one naming rule for backups. A backslash keeps a subfolder in the
// backup's path, while a forward slash is replaced, so "lib/b.bin" gets its backup in the target
// folder itself as "lib_b.bin.2.01.old".
TEST_F(Operations, BackupsLieWhereTheSanitizedNameSays)
{
    CreateDirectoryA((target / "lib").c_str(), nullptr);
    struct Case { const char* name; const char* backup; bool update; };
    const Case cases[] = {
        {"lib\\a.bin", "lib\\a.bin.2.01.old", true},
        {"lib/b.bin", "lib_b.bin.2.01.old", true},
        {"ポ.bin", "ポ.bin.2.01.old", true},  // 0x83 0x7C stays a ポ
        {"lib\\c.bin", "lib\\c.bin.2.01.old", false},
        {"lib/d.bin", "lib_d.bin.2.01.old", false},
    };
    strcpy(app.oldVersion, "2.01");
    for (const Case& c : cases) {
        OldFile(c.name);
        FileEntry entry = UpdateEntry(c.name, WorkedRecord());
        // Each case builds an update entry, but the remove cases use only its name.
        ResultCode result = c.update ? Update(entry) : Remove(c.name);
        EXPECT_EQ(result, RESULT_OK) << c.name;
        EXPECT_EQ(ReadFileBytes(target / c.backup), MakeBytes("ABCDEFGH")) << c.name;
        // The journal keeps the name as given, without sanitizing, because that path is where the
        // file lives.
        EXPECT_EQ(Journal().back(), target / c.name);
    }
    // A reserved character in the old version goes into the backup name only.
    strcpy(app.oldVersion, "1.0/2");
    OldFile("e.bin");
    EXPECT_EQ(Remove("e.bin"), RESULT_OK);
    EXPECT_TRUE(PathExists(target / "e.bin.1.0_2.old"));
    // Sanitizing changes only the backup name it builds. The old version in the app state keeps
    // its slash.
    EXPECT_STREQ(app.oldVersion, "1.0/2");
}

// Each way an update can fail: the result, whether the path was recorded, and what is on disk.
TEST_F(Operations, UpdateFailuresLeaveTheStateTheRollbackExpects)
{
    // A case either fails before anything is recorded, or fails after the path was recorded and
    // the old file moved aside. These two outcomes are what the later checks tell apart.
    struct Case {
        const char* what;
        std::function<FileEntry(Operations&)> prepare;
        ResultCode result;
        bool recorded;  // else: the old file is untouched and nothing was sent
    };
    // Target folder plus name comes to exactly ZEV_MAX_PATH bytes, which leaves no room for the
    // terminator, so even the full path is refused.
    const std::string tooLong = NameForLength(ZEV_MAX_PATH);
    // The full path fits with room for its terminator, the backup path does not.
    const std::string backupTooLong = NameForLength(ZEV_MAX_PATH - 1 - 8);
    const Case cases[] = {
        {"backup name taken",
         [](Operations& t) {
             t.OldFile("data.bin");
             WriteFileText(t.target / "data.bin.2.01.old", "stale");
             return t.UpdateEntry("data.bin", WorkedRecord());
         },
         ERR_RENAME, false},
        {"old file missing (no subfolder)",
         [](Operations& t) { return t.UpdateEntry("nosuch\\data.bin", WorkedRecord()); }, ERR_RENAME, false},
        {"full path over 259 bytes",
         [&](Operations& t) { return t.UpdateEntry(tooLong, WorkedRecord()); }, ERR_RENAME, false},
        {"backup path over 259 bytes",
         [&](Operations& t) {
             t.OldFile(backupTooLong);
             return t.UpdateEntry(backupTooLong, WorkedRecord());
         },
         ERR_RENAME, false},
        {"journal full",
         [](Operations& t) {
             t.OldFile("data.bin");
             // With no journal, the path cannot be recorded. The case expects the tree to end
             // unchanged and nothing to be sent.
             JournalDestroy(t.app.journal);
             t.app.journal = nullptr;  // every add fails, as when memory is exhausted
             return t.UpdateEntry("data.bin", WorkedRecord());
         },
         ERR_RENAME, false},
        {"corrupt record",
         [](Operations& t) {
             t.OldFile("data.bin");
             // A record built with different header arguments. The decoder rejects it with
             // ERR_BAD_DIFF, after the backup and the journal entry are in place.
             return t.UpdateEntry("data.bin", zev::WriteDiffRecord(4, {zev::EndOp()}, 100, "ZEX "));
         },
         ERR_BAD_DIFF, true},
        {"short package",
         [](Operations& t) {
             t.OldFile("data.bin");
             Bytes record = WorkedRecord();
             FileEntry entry = t.UpdateEntry("data.bin", record);
             // Package() rewrites the file from `body` at call time, so the entry built above now
             // points past the end of the package.
             t.body.resize(t.body.size() - 10);  // the package ends inside the record
             return entry;
         },
         ERR_PACKAGE_READ, true},
        {"record offset beyond 2^31",
         [](Operations& t) {
             t.OldFile("data.bin");
             FileEntry entry = t.UpdateEntry("data.bin", WorkedRecord());
             entry.dataOffset = 0xFFFFFFF0u;  // would wrap round into the stub
             return entry;
         },
         ERR_PACKAGE_READ, true},
        {"cancel before the first operation",
         [](Operations& t) {
             t.OldFile("data.bin");
             // The cancel is pending before the call, yet the path is recorded and the old file
             // moved aside. The cancel is seen only once the work on the file begins.
             t.recorder.SetCancel(1);
             return t.UpdateEntry("data.bin", WorkedRecord());
         },
         RESULT_CANCELLED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh state for each case: the app state, the target folder and the recorded events all
        // start over.
        TearDown();
        RemoveTree(target.path());
        CreateDirectoryA(target.path().c_str(), nullptr);
        recorder.Clear();
        SetUp();
        // For failures that record nothing, the snapshot is taken again after `prepare`. That way
        // only changes made by Update count, not the files the case set up.
        TreeSnapshot before = SnapshotTree(target.path());
        FileEntry entry = c.prepare(*this);
        if (!c.recorded) before = SnapshotTree(target.path());
        EXPECT_EQ(Update(entry), c.result);
        std::string full = target / entry.name;
        if (!c.recorded) {
            EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");
            EXPECT_TRUE(Events().empty());
            EXPECT_TRUE(Journal().empty());
            continue;
        }
        EXPECT_EQ(Journal(), std::vector<std::string>{full});
        ASSERT_FALSE(Events().empty());
        EXPECT_EQ(Events().front(), Ev(EV_UPDATING_FILE, full));
        // The moved-aside old file is still there for the rollback to restore.
        EXPECT_EQ(ReadFileBytes(full + ".2.01.old"), MakeBytes("ABCDEFGH"));
        EXPECT_TRUE(PathExists(full));  // created before decoding; the rollback removes it
        // A failed or cancelled update never sets the entry's time on the file it left.
        EXPECT_NE(GetLastWriteTime(full), kNewTime);
    }
}

// ---- AddFile ----

TEST_F(Operations, AddCopiesInPiecesOf1024WithProgress)
{
    // Three pieces of 1024, 1024 and 452 bytes. Progress is bytes written times 1000 over 2500,
    // cut down to a whole number: 409, 819, 1000. One more 1000 follows when the copy ends.
    Bytes data = Pattern(2500);
    FileEntry entry = Entry("new.dat", Store(data), (DWORD)data.size());
    EXPECT_EQ(Add(entry), RESULT_OK);
    EXPECT_EQ(ReadFileBytes(target / "new.dat"), data);
    EXPECT_EQ(GetLastWriteTime(target / "new.dat"), kNewTime);
    EXPECT_EQ(Journal(), std::vector<std::string>{target / "new.dat"});
    std::vector<std::string> expected = {Ev(EV_ADDING_FILE, target / "new.dat"), Ev(EV_FILE_PROGRESS, 409),
                                         Ev(EV_FILE_PROGRESS, 819), Ev(EV_FILE_PROGRESS, 1000),
                                         Ev(EV_FILE_PROGRESS, 1000)};
    EXPECT_EQ(Events(), expected);
}

TEST_F(Operations, AddPollsCancelBeforeTheFirstPieceAndBetweenPieces)
{
    // A table of outcomes for a copied file: result, bytes left on disk and progress sent, as a
    // cancel falls at different points.
    struct Case {
        const char* what;
        DWORD size;
        // Otherwise the number of the progress event that requests the cancel. SIZE_MAX never
        // comes up, so no cancel is requested.
        size_t cancelOnProgress;  // 0: cancel requested before the call
        ResultCode result;
        size_t written;
        std::vector<LPARAM> progress;
    };
    const Case cases[] = {
        {"size 0", 0, SIZE_MAX, RESULT_OK, 0, {0, 0}},
        {"cancel before the first piece", 3000, 0, RESULT_CANCELLED, 0, {0}},
        {"cancel after the first piece", 3000, 1, RESULT_CANCELLED, 1024, {341, 341}},
        {"no poll after the last piece", 1024, 1, RESULT_OK, 1024, {1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.SetCancel(0);
        recorder.Clear();
        recorder.CancelOn(EV_FILE_PROGRESS, c.cancelOnProgress);
        // A cancel pending before the call stops the copy before any piece. Only progress 0 is
        // sent.
        if (c.cancelOnProgress == 0) recorder.SetCancel(1);
        Bytes data = Pattern(c.size);
        std::string name = std::string(c.what) + ".dat";
        FileEntry entry = Entry(name, Store(data), c.size);
        EXPECT_EQ(Add(entry), c.result);
        Bytes expected(data.begin(), data.begin() + c.written);
        EXPECT_EQ(ReadFileBytes(target / name), expected);
        EXPECT_EQ(recorder.Values(EV_FILE_PROGRESS), c.progress);
        // Only a completed copy gets the entry's time.
        EXPECT_EQ(GetLastWriteTime(target / name) == kNewTime, c.result == RESULT_OK);
        // The journal is not reset between cases, so only its last entry is checked. A cancelled
        // add still records its path.
        EXPECT_EQ(Journal().back(), target / name);
    }
}

// Data stored as a record is decoded against an empty old file, with the journal, the events, the
// time and the failures of any added file.
TEST_F(Operations, AddDecodesDataStoredAsARecord)
{
    // 150000 bytes, encoded against an empty old file.
    const Bytes data = Pattern(150000);
    struct Case {
        const char* what;
        Bytes record;
        bool cancelBefore;
        ResultCode result;
        Bytes written;
    };
    const Case cases[] = {
        {"compact record", zev::EncodeCompactRecord(Bytes(), data), false, RESULT_OK, data},
        {"classic record", zev::WriteDiffRecord(4, {zev::LiteralRange(MakeBytes("abc")), zev::EndOp()}), false,
         RESULT_OK, MakeBytes("abc")},
        {"record copying from an old file", zev::EncodeCompactRecord(data, data), false, ERR_OLD_READ, Bytes()},
        {"version no decoder reads", zev::WriteDiffRecord(4, {zev::EndOp()}, DIFF_COMPACT_VERSION + 1), false,
         ERR_DIFF_VERSION, Bytes()},
        {"cancel before decoding", zev::EncodeCompactRecord(Bytes(), data), true, RESULT_CANCELLED, Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.Clear();
        recorder.SetCancel(c.cancelBefore ? 1 : 0);
        const std::string name = std::string(c.what) + ".dat";
        FileEntry entry = Entry(name, Store(c.record), (DWORD)c.record.size());
        // Selects decoding instead of a plain copy. Entry leaves `storage` at zero otherwise.
        entry.storage = ADD_STORAGE_RECORD;
        EXPECT_EQ(Add(entry), c.result);
        EXPECT_EQ(ReadFileBytes(target / name), c.written);
        EXPECT_EQ(GetLastWriteTime(target / name) == kNewTime, c.result == RESULT_OK);
        EXPECT_EQ(Journal().back(), target / name);
        ASSERT_FALSE(recorder.events().empty());
        EXPECT_EQ(Events()[0], Ev(EV_ADDING_FILE, target / name));
        const std::vector<LPARAM> progress = recorder.Values(EV_FILE_PROGRESS);
        // A decoded add ends at 1000, as a copied one does. A pending cancel yields only progress
        // 0, and an unknown version none at all.
        if (c.result == RESULT_OK) EXPECT_EQ(progress.back(), 1000);
        if (c.cancelBefore) EXPECT_EQ(progress, std::vector<LPARAM>{0});
        if (c.result == ERR_DIFF_VERSION) EXPECT_TRUE(progress.empty());
    }
}

// A record against a base reads the base where the run has left it: at its own name, or at its
// backup name once an update has moved it there. A base that cannot be opened stops the entry
// before its file is created.
TEST_F(Operations, AddFromABaseReadsItWhereTheRunLeftIt)
{
    Bytes base = Pattern(30000);
    // Every 97th byte is changed, so the base is not the plain pattern.
    for (size_t i = 0; i < base.size(); i += 97) base[i] = uint8_t(i >> 7);
    Bytes made = base;
    // The new file is the base with 40 'x' bytes inserted at offset 12000. The record encodes that
    // change against the base.
    made.insert(made.begin() + 12000, 40, 'x');
    const Bytes record = zev::EncodeCompactRecord(base, made);
    struct Case {
        const char* what;
        // atName and atBackup say where the base lies on disk. movedAside tells AddFile which of
        // the two to read. `given` says whether a base is passed at all.
        bool atName, atBackup, movedAside, given;
        ResultCode result;
    };
    const Case cases[] = {
        {"at its name", true, false, false, true, RESULT_OK},
        {"moved aside to its backup", false, true, true, true, RESULT_OK},
        {"at its name, its backup not read", true, false, true, true, ERR_OLD_OPEN},
        {"missing", false, false, false, true, ERR_OLD_OPEN},
        {"not given", true, false, false, false, ERR_PACKAGE_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.Clear();
        // Leftovers from the previous case are removed, so each case sees only the files it
        // writes.
        DeleteFileA((target / "base.dll").c_str());
        DeleteFileA((target / "base.dll.2.01.old").c_str());
        DeleteFileA((target / "new.dll").c_str());
        if (c.atName) WriteFileBytes(target / "base.dll", base);
        if (c.atBackup) {
            WriteFileBytes(target / "base.dll.2.01.old", base);
            // In the "moved aside" case the base's own name holds other bytes, so reading the
            // wrong file would not give `made`.
            WriteFileText(target / "base.dll", "the update's new file");
        }
        FileEntry entry = Entry("new.dll", Store(record), (DWORD)record.size());
        entry.storage = ADD_STORAGE_BASE_RECORD;
        const AddBase addBase = {"base.dll", c.movedAside ? TRUE : FALSE};
        EXPECT_EQ(Add(entry, c.given ? &addBase : nullptr), c.result);
        EXPECT_EQ(Journal().back(), target / "new.dll");
        if (c.result == RESULT_OK) {
            EXPECT_EQ(ReadFileBytes(target / "new.dll"), made);
            EXPECT_EQ(GetLastWriteTime(target / "new.dll"), kNewTime);
            EXPECT_EQ(recorder.Values(EV_FILE_PROGRESS).back(), 1000);
        } else {
            // A base that cannot be opened, or is not given, stops the entry before new.dll is
            // created, though its path was already recorded.
            EXPECT_FALSE(PathExists(target / "new.dll"));
        }
        // Reading the base leaves it unchanged.
        if (c.atName && !c.atBackup) EXPECT_EQ(ReadFileBytes(target / "base.dll"), base);
    }
}

TEST_F(Operations, AddRecordsThePathBeforeCreating)
{
    // Missing subfolder: the path is recorded and announced, then creation fails.
    FileEntry entry = Entry("nosuch\\new.dat", Store(Pattern(10)), 10);
    // The folder is missing, so creation fails. The journal entry and the announcement come first.
    EXPECT_EQ(Add(entry), ERR_NEW_OPEN);
    EXPECT_EQ(Journal(), std::vector<std::string>{target / "nosuch\\new.dat"});
    EXPECT_EQ(Events(), std::vector<std::string>{Ev(EV_ADDING_FILE, target / "nosuch\\new.dat")});

    // A folder of that name is not moved aside: creation fails and the folder stays.
    recorder.Clear();
    CreateDirectoryA((target / "dir.dat").c_str(), nullptr);
    entry = Entry("dir.dat", Store(Pattern(10)), 10);
    // A folder with the entry's name is neither moved aside nor replaced. Creation fails and
    // ERR_NEW_OPEN is returned.
    EXPECT_EQ(Add(entry), ERR_NEW_OPEN);
    EXPECT_TRUE(PathExists(target / "dir.dat"));
    EXPECT_FALSE(PathExists(target / "dir.dat.2.01.old"));
    EXPECT_EQ(Journal().back(), target / "dir.dat");

    // The package ends after 1500 of 3000 bytes: the first piece stays written.
    recorder.Clear();
    Bytes data = Pattern(1500);
    // The entry claims 3000 bytes, but only 1500 follow in the package. The second piece cannot be
    // read in full, so only the first 1024 bytes stay written.
    entry = Entry("short.dat", Store(data), 3000);
    EXPECT_EQ(Add(entry), ERR_PACKAGE_READ);
    EXPECT_EQ(ReadFileBytes(target / "short.dat"), Bytes(data.begin(), data.begin() + 1024));
    // 1024 × 1000 / 3000 gives 341. It is sent once after the first piece and again as the failed
    // copy ends.
    EXPECT_EQ(recorder.Values(EV_FILE_PROGRESS), (std::vector<LPARAM>{341, 341}));
    EXPECT_EQ(Journal().back(), target / "short.dat");

    // A data offset that would wrap round: refused without a progress event.
    recorder.Clear();
    // 0xFFFFFFF0 plus 10 does not fit in 32 bits. The entry is refused before any byte or progress
    // value is sent, and the file is left empty.
    entry = Entry("wrap.dat", 0xFFFFFFF0u, 10);
    EXPECT_EQ(Add(entry), ERR_PACKAGE_READ);
    EXPECT_EQ(recorder.Count(EV_FILE_PROGRESS), 0u);
    EXPECT_EQ(ReadFileBytes(target / "wrap.dat"), Bytes());
}

TEST_F(Operations, AddMovesAnExistingFileToItsBackupName)
{
    CreateDirectoryA((target / "lib").c_str(), nullptr);
    // An existing file in the way of an added file is treated like an update's old file: it is
    // moved to its backup name first.
    OldFile("lib\\readme.txt", "user's own");
    Bytes data = MakeBytes("shipped");
    FileEntry entry = Entry("lib\\readme.txt", Store(data), (DWORD)data.size());
    EXPECT_EQ(Add(entry), RESULT_OK);
    EXPECT_EQ(ReadFileBytes(target / "lib\\readme.txt"), data);
    // The backup keeps the user's contents and the old time. The journal still holds one entry,
    // the original path.
    EXPECT_EQ(ReadFileBytes(target / "lib\\readme.txt.2.01.old"), MakeBytes("user's own"));
    EXPECT_EQ(GetLastWriteTime(target / "lib\\readme.txt.2.01.old"), kOldTime);
    EXPECT_EQ(Journal(), std::vector<std::string>{target / "lib\\readme.txt"});
    EXPECT_EQ(Events().front(), Ev(EV_ADDING_FILE, target / "lib\\readme.txt"));
}

// Refusals before anything is touched: nothing on disk changes, nothing is recorded or sent.
TEST_F(Operations, AddRefusesWhatItCannotBackUpOrRecord)
{
    // Each case prepares the target and returns the entry's name. An add must then fail with the
    // given code, change nothing on disk, record nothing and send nothing.
    struct Case {
        const char* what;
        std::function<std::string(Operations&)> prepare;  // returns the entry name
        ResultCode result;
    };
    const std::string tooLong = NameForLength(ZEV_MAX_PATH);
    const std::string backupTooLong = NameForLength(ZEV_MAX_PATH - 1 - 8);
    auto dropJournal = [](Operations& t) {
        JournalDestroy(t.app.journal);
        t.app.journal = nullptr;
    };
    const Case cases[] = {
        {"backup name of the existing file taken",
         [](Operations& t) {
             t.OldFile("readme.txt", "user's own");
             WriteFileText(t.target / "readme.txt.2.01.old", "stale");
             return std::string("readme.txt");
         },
         ERR_RENAME},
        {"backup path of the existing file over 259 bytes",
         [&](Operations& t) {
             t.OldFile(backupTooLong);
             return backupTooLong;
         },
         ERR_RENAME},
        {"full path over 259 bytes", [&](Operations&) { return tooLong; }, ERR_NEW_OPEN},
        {"journal full, new file",
         [&](Operations& t) {
             dropJournal(t);
             return std::string("new.dat");
         },
         ERR_NEW_OPEN},
        {"journal full, existing file moved back",
         [&](Operations& t) {
             t.OldFile("readme.txt", "user's own");
             dropJournal(t);
             return std::string("readme.txt");
         },
         ERR_NEW_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        RemoveTree(target.path());
        CreateDirectoryA(target.path().c_str(), nullptr);
        recorder.Clear();
        SetUp();
        std::string name = c.prepare(*this);
        // The snapshot is taken after `prepare`, so only what AddFile does is compared.
        TreeSnapshot before = SnapshotTree(target.path());
        // 7 is the length of "shipped".
        FileEntry entry = Entry(name, Store(MakeBytes("shipped")), 7);
        EXPECT_EQ(Add(entry), c.result);
        EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");
        EXPECT_TRUE(Events().empty());
        EXPECT_TRUE(Journal().empty());
    }
}

// Where a file call fails, the platform's error stands beside the result code.
TEST_F(Operations, FailedFileCallsKeepThePlatformsError)
{
    // The backup name is taken, so the rename fails with ERROR_ALREADY_EXISTS.
    OldFile("taken.bin");
    WriteFileText(target / "taken.bin.2.01.old", "stale");
    EXPECT_EQ(Update(UpdateEntry("taken.bin", WorkedRecord())), ERR_RENAME);
    EXPECT_EQ(systemError, (DWORD)ERROR_ALREADY_EXISTS);
    // The subfolder is missing, so creation reports ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(Add(Entry("nosuch\\new.dat", Store(Pattern(10)), 10)), ERR_NEW_OPEN);
    EXPECT_EQ(systemError, (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Remove("absent.txt"), ERR_RENAME);
    EXPECT_EQ(systemError, (DWORD)ERROR_FILE_NOT_FOUND);
    // A success afterwards reads 0, because each call gets a fresh context.
    OldFile("ok.txt");
    EXPECT_EQ(Remove("ok.txt"), RESULT_OK);
    EXPECT_EQ(systemError, 0u);
}

// ---- RemoveFile ----

TEST_F(Operations, RemoveMovesTheFileAsideOnly)
{
    // Removal only renames the file to its backup. The file keeps its bytes and its old time
    // there.
    OldFile("old.txt");
    EXPECT_EQ(Remove("old.txt"), RESULT_OK);
    EXPECT_FALSE(PathExists(target / "old.txt"));
    EXPECT_EQ(ReadFileBytes(target / "old.txt.2.01.old"), MakeBytes("ABCDEFGH"));
    EXPECT_EQ(GetLastWriteTime(target / "old.txt.2.01.old"), kOldTime);
    EXPECT_EQ(Journal(), std::vector<std::string>{target / "old.txt"});
    // Remove sends progress 0 before the move and 1000 after it, with no steps in between.
    std::vector<std::string> expected = {Ev(EV_DELETING_FILE, target / "old.txt"), Ev(EV_FILE_PROGRESS, 0),
                                         Ev(EV_FILE_PROGRESS, 1000)};
    EXPECT_EQ(Events(), expected);
}

TEST_F(Operations, RemoveHonoursACancelBeforeMovingTheFile)
{
    OldFile("old.txt");
    // The cancel is requested at the first progress event, value 0. It is polled before the
    // rename, so nothing moves and nothing is recorded.
    recorder.CancelOn(EV_FILE_PROGRESS, 1);  // the user cancels while the removal is announced
    TreeSnapshot before = SnapshotTree(target.path());
    EXPECT_EQ(Remove("old.txt"), RESULT_CANCELLED);
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");
    EXPECT_TRUE(Journal().empty());
    std::vector<std::string> expected = {Ev(EV_DELETING_FILE, target / "old.txt"), Ev(EV_FILE_PROGRESS, 0)};
    EXPECT_EQ(Events(), expected);
}

TEST_F(Operations, RemoveFailuresRecordNothing)
{
    // A table of removals that fail with ERR_RENAME and must leave no trace on disk or in the
    // journal.
    struct Case {
        const char* what;
        std::function<std::string(Operations&)> prepare;
        // Paths too long to build are refused before the announcement. Failures of the rename
        // itself come after it.
        bool announced;  // EV_DELETING_FILE and progress 0 were sent before the failure
    };
    const std::string tooLong = NameForLength(ZEV_MAX_PATH);
    const std::string backupTooLong = NameForLength(ZEV_MAX_PATH - 1 - 8);
    const Case cases[] = {
        {"backup name taken",
         [](Operations& t) {
             t.OldFile("old.txt");
             WriteFileText(t.target / "old.txt.2.01.old", "stale");
             return std::string("old.txt");
         },
         true},
        {"file missing", [](Operations&) { return std::string("old.txt"); }, true},
        {"journal full, file moved back",
         [](Operations& t) {
             t.OldFile("old.txt");
             JournalDestroy(t.app.journal);
             t.app.journal = nullptr;
             return std::string("old.txt");
         },
         true},
        {"full path over 259 bytes", [&](Operations&) { return tooLong; }, false},
        {"backup path over 259 bytes",
         [&](Operations& t) {
             t.OldFile(backupTooLong);
             return backupTooLong;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        RemoveTree(target.path());
        CreateDirectoryA(target.path().c_str(), nullptr);
        recorder.Clear();
        SetUp();
        std::string name = c.prepare(*this);
        TreeSnapshot before = SnapshotTree(target.path());
        // Every case fails with ERR_RENAME, whatever the cause.
        EXPECT_EQ(Remove(name), ERR_RENAME);
        EXPECT_EQ(DescribeDifference(before, SnapshotTree(target.path())), "");
        EXPECT_TRUE(Journal().empty());
        std::vector<std::string> announced = {Ev(EV_DELETING_FILE, target / name), Ev(EV_FILE_PROGRESS, 0)};
        // The cases differ only in whether the announcement and progress 0 went out before the
        // failure.
        EXPECT_EQ(Events(), c.announced ? announced : std::vector<std::string>());
    }
}

}  // namespace
