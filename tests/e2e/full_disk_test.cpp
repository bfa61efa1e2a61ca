// A disk that fills up in the middle of an update: the target folder lies on a 1 MiB disk
// (full_disk.sh mounts one and names it in ZEV_FULL_DISK_FOLDER) and a file to be written is
// larger than the room left. The write fails, the run ends with the write error, and the rollback
// leaves the folder byte-identical to before. A disk already full stops the run at its journal.
// Without the disk the scenarios skip themselves.
#include "tests/e2e/driver.h"

#include <cstdlib>

using namespace e2e;
using namespace zevtest;

namespace {

class FullDisk : public Scenario {
protected:
    void SetUp() override
    {
        const char* folder = getenv("ZEV_FULL_DISK_FOLDER");
        if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "no small disk: run through full_disk.sh as root";
        target = std::string(folder) + "製品\\";
        RemoveTree(target);
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        definition = BasicPackage(target);
        product.Changed("readme.txt", MakeBytes("1.0\r\n"), MakeBytes("1.1\r\n"));
        product.Removed("docs\\old.txt", MakeBytes("old\r\n"));
    }
    void TearDown() override
    {
        if (!target.empty() && getenv("ZEV_FULL_DISK_FOLDER") != nullptr) RemoveTree(target);
        if (!filler.empty()) DeleteFileA(filler.c_str());
    }

    // Writes a file beside the target folder until the disk has no room left.
    void FillTheDisk()
    {
        filler = std::string(getenv("ZEV_FULL_DISK_FOLDER")) + "filler.bin";
        HANDLE file = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const Bytes chunk(4096, 0x5A);
        for (DWORD size = 4096; size > 0; size /= 2) {
            DWORD written = 0;
            while (WriteFile(file, chunk.data(), size, &written, nullptr) && written == size) {}
        }
        CloseHandle(file);
    }

    std::string filler;

    void ExpectWriteFailureRolledBack()
    {
        product.WriteOld(target);
        // Blocks of 4 KiB keep the 3 MiB files quick to write.
        product.FillTables(definition, 4096);
        WriteUpdateExe(exe, definition);
        const TreeSnapshot before = SnapshotTree(target);
        Updater updater(exe, true);
        ASSERT_TRUE(updater.WaitForEnd());
        std::vector<std::string> log = updater.LogLines();
        const std::vector<std::string> ending = {"[エラー] 旧バージョンのファイルの書込みに失敗しました.", kClosingErrorLine,
                                                 kRollbackBeginLine, kRollbackEndLine};
        ASSERT_GE(log.size(), ending.size());
        EXPECT_EQ(std::vector<std::string>(log.end() - ending.size(), log.end()), ending);
        ASSERT_TRUE(updater.PressClose());
        EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
    }
};

// No room even for the journal's first bytes: the run stops with the write error before it changes
// anything, so there is nothing to roll back, and no journal is left.
TEST_F(FullDisk, JournalThatCannotBeWrittenStopsTheRunBeforeAnyChange)
{
    product.WriteOld(target);
    product.FillTables(definition);
    WriteUpdateExe(exe, definition);
    const TreeSnapshot before = SnapshotTree(target);
    FillTheDisk();
    Updater updater(exe, true);
    ASSERT_TRUE(updater.WaitForEnd());
    std::vector<std::string> log = updater.LogLines();
    const std::vector<std::string> ending = {"[エラー] 旧バージョンのファイルの書込みに失敗しました.", kClosingErrorLine};
    ASSERT_GE(log.size(), ending.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - ending.size(), log.end()), ending);
    ASSERT_TRUE(updater.PressClose());
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
}

TEST_F(FullDisk, RebuiltFileThatDoesNotFitIsRolledBack)
{
    product.Changed("bin\\data.bin", PatternBytes(4096, 1), PatternBytes(3u << 20, 2));
    ExpectWriteFailureRolledBack();
}

TEST_F(FullDisk, AddedFileThatDoesNotFitIsRolledBack)
{
    product.Added("large.dat", PatternBytes(3u << 20, 3));
    ExpectWriteFailureRolledBack();
}

}  // namespace
