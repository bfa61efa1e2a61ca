// The updater ended as a power cut would end it, at each kind of point of an update, and then the
// same update run again, with its window and in quiet mode: the second run undoes the first from
// its journal in the folder and then updates, so the folder ends as the new version byte for byte,
// last-write times included, with no backup and no journal left. An update for the next version on
// such a folder undoes the interrupted run, then refuses the old files cleanly.
#include "tests/e2e/driver.h"

#include <algorithm>

#include "support/folder_journal_format.h"

using namespace e2e;
using namespace zevtest;

namespace {

const char* const kRecoveryBeginLine = "前回中断された作業途中のファイルを元に戻しています...";
const char* const kRecoveryEndLine = "前回中断された作業途中のファイルを元に戻しました.";

enum class Table { Update, Add, Delete };

struct KillPoint {
    const char* name;
    Table table;
    size_t index;  // within its table
    bool longFile;  // made long, so that the end comes with most of it still to write
};

// Where the process ends: when the entry's file first reports progress (a removal reports 0 before
// its step is written to the journal, so ending there falls between two entries).
const KillPoint kKillPoints[] = {
    {"AtABackup", Table::Update, 0, false},          // moved to its backup name, the new file just begun
    {"InARebuild", Table::Update, 2, true},          // 2 MiB rebuilt in 16-byte blocks
    {"InAnAddedFile", Table::Add, 1, true},          // 8 MiB stored
    {"BetweenTwoEntries", Table::Delete, 0, false},  // the last addition done, the first removal not yet begun
    {"AtARemoval", Table::Delete, 1, false},         // the first removal's file under its backup name
};

enum class Rerun { Dialog, Quiet };

struct Case {
    KillPoint point;
    Rerun rerun;
};

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const KillPoint& point : kKillPoints)
        for (Rerun rerun : {Rerun::Dialog, Rerun::Quiet}) cases.push_back({point, rerun});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.point.name) + (info.param.rerun == Rerun::Dialog ? "_Dialog" : "_Quiet");
}

class InterruptedRun : public Scenario {
protected:
    void SetUp() override { FillSampleProduct(product); }

    std::string EntryName(Table table, size_t index) const
    {
        if (table == Table::Update) return definition.updates[index].name;
        if (table == Table::Add) return definition.adds[index].name;
        return definition.deletes[index].name;
    }

    // The old tree and the exe, with the entry at the point made long when it asks for it.
    void Prepare(const KillPoint& point)
    {
        product.FillTables(definition);
        if (point.longFile) {
            ProductFile& file = FileNamed(EntryName(point.table, point.index));
            file.newData = PatternBytes(point.table == Table::Update ? (2u << 20) : (8u << 20), 77);
            product.FillTables(definition);
            if (point.table == Table::Update)
                definition.updates[point.index].record = MakeRecord(file.oldData, file.newData, 16);
        }
        product.WriteOld(target);
        WriteUpdateExe(exe, definition);
    }

    // Runs the exe and ends it at the hold point; the folder is left as the end left it.
    void EndAt(const HoldPoint& point)
    {
        Updater updater(exe, point);
        ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs));
        ASSERT_TRUE(updater.HoldPointReached());
        ASSERT_TRUE(PathExists(target + FOLDER_JOURNAL_NAME));
    }
    void EndAt(const KillPoint& point)
    {
        const EventCode started = point.table == Table::Update ? EV_UPDATING_FILE
                                  : point.table == Table::Add  ? EV_ADDING_FILE
                                                               : EV_DELETING_FILE;
        EndAt(HoldPoint{started, target + EntryName(point.table, point.index), HoldPoint::Exit});
    }

    // The same exe again, to its end: the interrupted run is undone first, then the update is made.
    void RunAgain(Rerun rerun)
    {
        if (rerun == Rerun::Quiet) {
            Process process(exe, "/quiet");
            ASSERT_TRUE(process.WaitForExit(kTimeoutMs));
            EXPECT_EQ(process.ExitCode(), 0u);
            return;
        }
        // As a user would: confirmed, and closed with the backup box left ticked.
        Updater updater(exe, false);
        ASSERT_TRUE(updater.AnswerConfirmation(true));
        ASSERT_TRUE(updater.WaitForEnd());
        std::vector<std::string> log = updater.LogLines();
        auto begin = std::find(log.begin(), log.end(), std::string(kRecoveryBeginLine));
        EXPECT_NE(begin, log.end());
        EXPECT_NE(std::find(begin, log.end(), std::string(kRecoveryEndLine)), log.end());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), kDoneLine);
        ASSERT_TRUE(updater.PressClose());
        ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs));
    }
};

class InterruptedRunMatrix : public InterruptedRun, public ::testing::WithParamInterface<Case> {};

TEST_P(InterruptedRunMatrix, SameUpdateRunAgainEndsWithTheNewVersion)
{
    const Case& c = GetParam();
    Prepare(c.point);
    EndAt(c.point);
    RunAgain(c.rerun);
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, InterruptedRunMatrix, ::testing::ValuesIn(AllCases()), CaseName);

// The second run ends too, while it puts back the files of the first (the rebuilt file is back, the
// one before it not yet); the third finishes both.
TEST_F(InterruptedRun, UndoEndedInTheMiddleIsFinishedByTheNextRun)
{
    const KillPoint rebuild = kKillPoints[1];
    Prepare(rebuild);
    EndAt(rebuild);
    HoldPoint inUndo = {EV_RECOVERING_FILE, target + definition.updates[1].name, HoldPoint::Exit, EV_RECOVERING_FILE};
    EndAt(inUndo);
    EXPECT_EQ(ReadFileBytes(target + definition.updates[2].name), FileNamed(definition.updates[2].name).oldData);
    RunAgain(Rerun::Quiet);
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

// The update for the version after next finds the interrupted run: it undoes it, then finds the old
// files of 1.0 where it expects 1.1 and refuses them, touching nothing further.
TEST_F(InterruptedRun, NextVersionsUpdateUndoesTheRunThenRefusesTheOldFiles)
{
    const KillPoint rebuild = kKillPoints[1];
    Prepare(rebuild);
    EndAt(rebuild);

    Product next;
    for (const ProductFile& file : product.files) {
        if (!file.inNew) continue;
        Bytes newer = file.newData;
        newer.push_back('2');
        next.Changed(file.name, file.newData, newer);
    }
    zev::PackageDefinition nextDefinition = BasicPackage(target);
    nextDefinition.oldVersion = "1.1";
    nextDefinition.newVersion = "1.2";
    next.FillTables(nextDefinition);
    const std::string nextExe = temp.path() + "next.exe";
    const std::string logPath = temp.path() + "next.log";
    WriteUpdateExe(nextExe, nextDefinition);

    Process process(nextExe, "/quiet \"/log=" + logPath + "\"");
    ASSERT_TRUE(process.WaitForExit(kTimeoutMs));
    EXPECT_EQ(process.ExitCode(), 6u);
    EXPECT_EQ(Compare(product.OldTree(), target), "");
    Bytes log = ReadFileBytes(logPath);
    std::vector<std::string> lines = SplitLines(std::string(log.begin(), log.end()));
    auto end = std::find(lines.begin(), lines.end(), std::string(kRecoveryEndLine));
    ASSERT_NE(end, lines.end());
    EXPECT_NE(std::find(end, lines.end(), std::string("[エラー] 旧バージョンのファイル内容が異なります(MD5チェックサムが一致しない).")),
              lines.end());
}

}  // namespace
