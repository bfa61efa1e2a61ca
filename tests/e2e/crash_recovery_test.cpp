// The updater killed in the middle of an update (as by a power cut or the task manager): no
// rollback runs, but the backups hold every old file that was touched, and `zevpack recover`
// (the 64-bit build, run under the same Wine) puts the folder back byte for byte: from the
// updater's journal in the folder, or, once that is gone, from the backups of the old version.
// (Running the update again does the same by itself: interrupted_run_test.)
#include "tests/e2e/driver.h"

#include "support/folder_journal_format.h"

using namespace e2e;
using namespace zevtest;

namespace {

int Recover(const std::string& folder, const std::string& oldVersion)
{
    // Without the folder's last backslash, which would escape the closing quote.
    std::string quoted = "\"" + folder.substr(0, folder.size() - 1) + "\"";
    return RunToEnd(BinaryPath("authoring/zevpack.exe"), "recover " + quoted + " --old-version " + oldVersion);
}

class CrashRecovery : public Scenario {
protected:
    void SetUp() override { FillSampleProduct(product); }

    // Starts the update and ends it, as a power cut would, when the file it names (being updated or
    // added) first reports progress: its new file is open and partly written.
    void KillInside(EventCode started, const std::string& path)
    {
        Updater updater(exe, HoldPoint{started, path, HoldPoint::Exit});
        ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs));
        ASSERT_TRUE(updater.HoldPointReached());
        ASSERT_TRUE(PathExists(path));
    }
};

TEST_F(CrashRecovery, KilledDuringAnUpdateIsRecoveredExactly)
{
    // The third update is long: 2 MB rebuilt in 16-byte blocks.
    const std::string longName = "data\\設定.ini";
    ProductFile& file = FileNamed(longName);
    file.newData = PatternBytes(2u << 20, 5);
    product.FillTables(definition);
    ASSERT_EQ(definition.updates[2].name, longName);
    definition.updates[2].record = MakeRecord(file.oldData, file.newData, 16);
    product.WriteOld(target);
    WriteUpdateExe(exe, definition);
    const TreeSnapshot before = SnapshotTree(target);

    KillInside(EV_UPDATING_FILE, target + longName);

    // Every file the update reached is under its backup name with its old contents and time.
    const TreeSnapshot crashed = SnapshotTree(target);
    for (size_t i = 0; i <= 2; ++i) {
        const std::string& name = definition.updates[i].name;
        auto backup = crashed.find(name + ".1.0.old");
        ASSERT_NE(backup, crashed.end()) << name;
        EXPECT_TRUE(backup->second == before.at(name)) << name;
    }
    EXPECT_TRUE(crashed.at(definition.updates[3].name) == before.at(definition.updates[3].name));

    ASSERT_EQ(Recover(target, "1.0"), 0);
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
}

// The journal names the files the update added: they go too.
TEST_F(CrashRecovery, KilledDuringAnAdditionIsRecoveredFromTheJournal)
{
    const std::string longName = "bin\\plugin.dat";
    FileNamed(longName).newData = PatternBytes(8u << 20, 6);
    Build();
    const TreeSnapshot before = SnapshotTree(target);
    KillInside(EV_ADDING_FILE, target + longName);
    ASSERT_EQ(Recover(target, "1.0"), 0);
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
}

// Without the journal (deleted by hand, or damaged), the backups of the old version are all there
// is: added files have no backup, and the files the package adds are what remains to be deleted by
// hand (RECOVERY.md).
TEST_F(CrashRecovery, KilledDuringAnAdditionWithoutJournalLeavesOnlyTheAddedFiles)
{
    const std::string longName = "bin\\plugin.dat";
    FileNamed(longName).newData = PatternBytes(8u << 20, 6);
    Build();
    ASSERT_EQ(definition.adds[1].name, longName);
    const TreeSnapshot before = SnapshotTree(target);

    KillInside(EV_ADDING_FILE, target + longName);
    ASSERT_TRUE(DeleteFileA((target + FOLDER_JOURNAL_NAME).c_str()));

    ASSERT_EQ(Recover(target, "1.0"), 0);
    TreeSnapshot after = SnapshotTree(target);
    for (const zev::AddEntry& entry : definition.adds) EXPECT_EQ(after.erase(entry.name), 1u) << entry.name;
    EXPECT_EQ(DescribeDifference(before, after), "");
}

}  // namespace
