// Runs that fail or are cancelled: the log tells what happened and the folder is as before.
#include "tests/e2e/driver.h"

using namespace e2e;
using namespace zevtest;

namespace {

// Each test checks the full log and the state of the dialog, and then checks that the folder
// matches the old tree or a snapshot taken before the run.
class Failure : public Scenario {
protected:
    void SetUp() override { FillSampleProduct(product); }

    // The run ends in a failure: the dialog stays open in automatic mode too.
    void ExpectFailedRun(Updater& updater, const std::vector<std::string>& expectedLog)
    {
        // WaitForEnd returns once the run has stopped. Running() shows that the failure holds the
        // dialog open, and PressClose then ends it.
        ASSERT_TRUE(updater.WaitForEnd());
        EXPECT_EQ(updater.LogLines(), expectedLog);
        EXPECT_FALSE(updater.BackupBoxEnabled());
        // In automatic mode a successful run exits on its own, so a process that is still alive
        // here means the failure kept the dialog open.
        EXPECT_TRUE(updater.process().Running());
        ASSERT_TRUE(updater.PressClose());
    }
};

// A package that is damaged, or of a version this updater does not know, is refused before its
// title is shown. A version-111 package is laid out as version 110 is.
TEST_F(Failure, UnreadablePackageStopsAtTheHeader)
{
    // The old tree and tables are written by hand instead of with Build, because the package bytes
    // are altered before the exe is written.
    product.WriteOld(target);
    product.FillTables(definition);
    definition.formatVersion = PACKAGE_MAX_VERSION;
    struct Case {
        const char* what;
        void (*change)(Bytes& package);
        std::vector<std::string> errorLines;
    };
    // "tampered" flips one bit at a third of the package's length, so the integrity check fails.
    // "version 111" sets the byte after the magic and then reseals the package, so only the
    // version check can refuse it.
    const Case cases[] = {
        {"tampered", [](Bytes& package) { package[package.size() / 3] ^= 0x20; },
         {"[エラー] 差分ファイルの整合性が取れていません. 差分ファイルは改竄されている可能性があります.",
          "差分ファイルの適用を中止します."}},
        {"version 111",
         [](Bytes& package) {
             package[PACKAGE_MAGIC_SIZE] = 111;
             // Without resealing, the changed byte would fail the integrity check first and give
             // the tampered message.
             zev::ResealPackage(package);
         },
         {"[エラー] 未知のバージョンの差分ファイルが指定されました."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh package is written for each case, so the change made for one case never reaches
        // the next.
        Bytes package = zev::WritePackage(definition);
        c.change(package);
        WriteUpdateExe(exe, package);

        Updater updater(exe, true);
        ASSERT_TRUE(updater.WaitForEnd());
        std::vector<std::string> expected = {OpeningLine(exe), kIntegrityLine};
        expected.insert(expected.end(), c.errorLines.begin(), c.errorLines.end());
        expected.push_back(kClosingErrorLine);
        EXPECT_EQ(updater.LogLines(), expected);
        EXPECT_EQ(updater.Caption(), "zev Self Extract Updater ver.1.10");
        // The header was refused, so no title was ever shown.
        EXPECT_EQ(updater.TitleLine(), "");
        EXPECT_TRUE(updater.ButtonEnabled());
        EXPECT_TRUE(updater.process().Running());
        ASSERT_TRUE(updater.PressClose());
        // A refused package touches nothing in the folder.
        EXPECT_EQ(Compare(product.OldTree(), target), "");
    }
}

TEST_F(Failure, OldFileMismatchStopsBeforeAnythingChanges)
{
    Build();
    // After Build, this overwrites the third verified file so that its MD5 no longer matches.
    WriteFileText(target + "data\\設定.ini", "[表示]\r\n文字=12\r\n");
    // The snapshot is taken after the change, so the edited file must also survive unchanged.
    const TreeSnapshot before = SnapshotTree(target);

    Updater updater(exe, true);
    std::vector<std::string> expected = OpeningLines(true);
    expected.push_back(kVerifyMd5Line);
    // Verification stops at the third file, and no update line follows.
    for (const char* name : {"readme.txt", "bin\\engine.dll", "data\\設定.ini"})
        expected.push_back(VerifyMd5Line(target + name));
    expected.push_back("[エラー] 旧バージョンのファイル内容が異なります(MD5チェックサムが一致しない).");
    expected.push_back(kClosingErrorLine);
    ExpectFailedRun(updater, expected);
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
}

TEST_F(Failure, CorruptRecordInAMiddleEntryIsRolledBack)
{
    product.WriteOld(target);
    product.FillTables(definition);
    // The third of four records writes part of its file, then copies past the old file's end.
    zev::UpdateEntry& broken = definition.updates[2];
    const ProductFile& file = product.files[2];
    // Guards that index 2 names the same file in both lists, since the copy offset below is taken
    // from file.oldData.
    ASSERT_EQ(broken.name, file.name);
    // Two literal blocks are written first. The copy then starts exactly at the old file's end, so
    // the read fails after part of the new file exists.
    broken.record = zev::WriteDiffRecord(
        64, {zev::LiteralBlocks(2, PatternBytes(128, 9)), zev::CopyRange(uint32_t(file.oldData.size()), 10),
             zev::EndOp()});
    WriteUpdateExe(exe, definition);

    Updater updater(exe, true);
    std::vector<std::string> expected = OpeningLines(true);
    expected.push_back(kVerifyMd5Line);
    // Every update and removal is verified before anything is applied.
    for (const zev::UpdateEntry& entry : definition.updates) expected.push_back(VerifyMd5Line(target + entry.name));
    for (const zev::DeleteEntry& entry : definition.deletes) expected.push_back(VerifyMd5Line(target + entry.name));
    // Updating lines for entries 0 to 2: the two finished ones and the broken third.
    for (size_t i = 0; i <= 2; ++i) expected.push_back(UpdatingLine(target + definition.updates[i].name));
    for (const char* line : {"[エラー] 旧バージョンのファイルの読込みに失敗しました.", kClosingErrorLine,
                             kRollbackBeginLine, kRollbackEndLine})
        expected.push_back(line);
    ExpectFailedRun(updater, expected);
    // The rollback restores the two finished files and the partly written third.
    EXPECT_EQ(Compare(product.OldTree(), target), "");
}

TEST_F(Failure, FailedRemovalRollsBackUpdatesAdditionsAndRemovals)
{
    product.WriteOld(target);
    product.FillTables(definition);
    // A backup left from an earlier update blocks the last removal.
    WriteFileText(target + "docs\\古い説明.txt.1.0.old", "left over");
    WriteUpdateExe(exe, definition);
    // The snapshot includes the left-over file, which must still be there afterwards.
    const TreeSnapshot before = SnapshotTree(target);

    Updater updater(exe, true);
    std::vector<std::string> expected = OpeningLines(true);
    for (const std::string& line : ApplyLines()) expected.push_back(line);
    for (const char* line : {"[エラー] 旧バージョンのファイルのリネームに失敗しました.", kClosingErrorLine,
                             kRollbackBeginLine, kRollbackEndLine})
        expected.push_back(line);
    ExpectFailedRun(updater, expected);
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
}

TEST_F(Failure, CancelDuringALongUpdateRollsBack)
{
    // The sample product is replaced by two changed files and one added file.
    product.files.clear();
    product.Changed("a_small.txt", MakeBytes("one"), MakeBytes("two"));
    product.Changed("b_large.bin", PatternBytes(4096, 1), PatternBytes(1 << 20, 2));
    product.Added("c_added.txt", MakeBytes("added"));
    product.WriteOld(target);
    product.FillTables(definition);
    // Sixteen-byte blocks: most of the large file is still to do at its first progress report,
    // where the user presses Cancel.
    definition.updates[1].record = MakeRecord(product.files[1].oldData, product.files[1].newData, 16);
    WriteUpdateExe(exe, definition);

    // The updater is held when it reports updating b_large.bin, and Cancel is pressed there.
    Updater updater(exe, HoldPoint{EV_UPDATING_FILE, target + "b_large.bin", HoldPoint::Cancel});
    ASSERT_TRUE(updater.WaitForEnd());
    EXPECT_TRUE(updater.HoldPointReached());
    std::vector<std::string> expected = OpeningLines(true);
    expected.push_back(kVerifyMd5Line);
    for (const zev::UpdateEntry& entry : definition.updates) expected.push_back(VerifyMd5Line(target + entry.name));
    // Both updates report, while the addition is never reached.
    for (const zev::UpdateEntry& entry : definition.updates) expected.push_back(UpdatingLine(target + entry.name));
    for (const char* line : {kCancellingLine, kCancelledLine, kRollbackBeginLine, kRollbackEndLine})
        expected.push_back(line);
    EXPECT_EQ(updater.LogLines(), expected);
    EXPECT_FALSE(updater.BackupBoxEnabled());
    ASSERT_TRUE(updater.PressClose());
    // The cancelled run is rolled back to the old tree, including the small file that was already
    // updated.
    EXPECT_EQ(Compare(product.OldTree(), target), "");
}

}  // namespace
