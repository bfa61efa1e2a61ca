// Faults at every entry of a real update: the sample product (four updates, two additions, two
// removals, some in subfolders and with double-byte names) is updated by the real exe while one
// fault is placed on one entry. Whatever the fault, the run ends with the fault's message and,
// after the dialog's rollback, the target folder is byte-identical to before, last-write times
// included, with no backup left behind. (Success with the backup box ticked and unticked is
// covered by success_test.)
#include "tests/e2e/driver.h"

#include <algorithm>

#include "authoring/lib/compact_encoder.h"
#include "tests/helpers/little_endian.h"

using namespace e2e;
using namespace zevtest;
using zev::PutU32At;

namespace {

enum class Fault {
    Locked,         // another program holds the old file open without sharing
    BackupTaken,    // a file already bears the backup name
    CorruptRecord,  // the difference record has the wrong magic
    ShortRead,      // the stored offset points past the end of the package (resealed)
    PathIsFolder,   // a folder stands where the new file must be created
    Cancel,         // the user presses Cancel while the entry is being applied
    CompactOldRead, // a compact record whose matches run past the old file after much was written
};

enum class Table { Update, Add, Delete };

struct Case {
    Table table;
    size_t index;  // within its table
    Fault fault;
    bool fromBase = false;  // an addition stored as a record against an updated file's old bytes
};

const char* FaultName(Fault fault)
{
    switch (fault) {
    case Fault::Locked: return "Locked";
    case Fault::BackupTaken: return "BackupTaken";
    case Fault::CorruptRecord: return "CorruptRecord";
    case Fault::ShortRead: return "ShortRead";
    case Fault::PathIsFolder: return "PathIsFolder";
    case Fault::CompactOldRead: return "CompactOldRead";
    default: return "Cancel";
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    const char* table = info.param.table == Table::Update ? "update" : info.param.table == Table::Add ? "add" : "remove";
    return table + std::to_string(info.param.index) + "_" + FaultName(info.param.fault) +
           (info.param.fromBase ? "_from_base" : "");
}

// The sample product has four updates, two additions and two removals.
std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (size_t i = 0; i < 4; ++i)
        for (Fault f : {Fault::Locked, Fault::BackupTaken, Fault::CorruptRecord, Fault::ShortRead, Fault::Cancel,
                        Fault::CompactOldRead})
            cases.push_back({Table::Update, i, f});
    for (size_t i = 0; i < 2; ++i)
        for (Fault f :
             {Fault::BackupTaken, Fault::ShortRead, Fault::PathIsFolder, Fault::Cancel, Fault::CompactOldRead})
            cases.push_back({Table::Add, i, f});
    for (Fault f : {Fault::Cancel, Fault::CompactOldRead}) cases.push_back({Table::Add, 1, f, true});
    for (size_t i = 0; i < 2; ++i)
        for (Fault f : {Fault::Locked, Fault::BackupTaken, Fault::Cancel}) cases.push_back({Table::Delete, i, f});
    return cases;
}

// Where the fields after an entry's name begin: the first length-prefixed copy of the name in the
// package is the one in its table (names appear nowhere before the tables).
size_t FieldsAfterName(const Bytes& package, const std::string& name)
{
    Bytes needle(1, uint8_t(name.size()));
    needle.insert(needle.end(), name.begin(), name.end());
    auto at = std::search(package.begin(), package.end(), needle.begin(), needle.end());
    if (at == package.end()) throw std::runtime_error("entry not in package: " + name);
    return size_t(at - package.begin()) + needle.size();
}

class FaultMatrix : public Scenario, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override { FillSampleProduct(product); }

    std::string EntryName() const
    {
        const Case& c = GetParam();
        if (c.table == Table::Update) return definition.updates[c.index].name;
        if (c.table == Table::Add) return definition.adds[c.index].name;
        return definition.deletes[c.index].name;
    }
    // The entry's place in the order of applying: updates, additions, removals.
    size_t ApplyPosition() const
    {
        const Case& c = GetParam();
        if (c.table == Table::Update) return c.index;
        if (c.table == Table::Add) return definition.updates.size() + c.index;
        return definition.updates.size() + definition.adds.size() + c.index;
    }

    // Writes the old tree and the exe with the fault in place (except the lock, taken later).
    void Prepare()
    {
        const Case& c = GetParam();
        product.FillTables(definition);
        const std::string name = EntryName();
        if (c.fault == Fault::Cancel) {
            // The entry is made long enough (many small blocks or pieces) that much of it is still
            // to do when it first reports progress, where the Cancel lands.
            ProductFile& file = FileNamed(name);
            file.newData = PatternBytes(c.table == Table::Update ? (2u << 20) : (8u << 20), 77);
            product.FillTables(definition);
            if (c.table == Table::Update) definition.updates[c.index].record = MakeRecord(file.oldData, file.newData, 16);
        }
        if (c.fault == Fault::CorruptRecord)
            definition.updates[c.index].record = zev::WriteDiffRecord(64, {zev::EndOp()}, DIFF_MAX_VERSION, "ZEX ");
        if (c.fromBase) StoreAgainstBase();
        else if (c.fault == Fault::CompactOldRead) PlaceCompactRecordPastTheOldFile();
        product.WriteOld(target);
        if (c.fault == Fault::BackupTaken) {
            // An addition only gets a backup when a file of the user's stands at its path.
            if (c.table == Table::Add) WriteFileText(target + name, "the user's own file");
            WriteFileText(target + name + "." + definition.oldVersion + ".old", "left from an earlier update");
        }
        if (c.fault == Fault::PathIsFolder) CreateDirectoryA((target + name).c_str(), nullptr);

        Bytes package = zev::WritePackage(definition);
        if (c.fault == Fault::ShortRead) {
            // Record or data offset: after the name come fingerprint and time (update) or the time
            // alone (addition). Two bytes before the end, so that its first read comes up short.
            size_t fields = FieldsAfterName(package, name);
            size_t offsetField = fields + (c.table == Table::Update ? FINGERPRINT_SIZE : 0) + FILETIME_SIZE;
            PutU32At(package, offsetField, uint32_t(package.size() - 2));
            zev::ResealPackage(package);
        }
        WriteUpdateExe(exe, package);
    }

    // The record is encoded against a longer old file than the one in the folder: the new file's
    // first 100000 bytes come out (literals, or matches inside the real old file), then a match
    // reaches past its end. An added file decodes against no old file at all.
    void PlaceCompactRecordPastTheOldFile()
    {
        const Case& c = GetParam();
        const Bytes elsewhere = PatternBytes(300000, 91);
        if (c.table == Table::Update) {
            ProductFile& file = FileNamed(EntryName());
            Bytes longer = file.oldData;
            longer.insert(longer.end(), elsewhere.begin(), elsewhere.end());
            Bytes newData = PatternBytes(100000, 92);
            newData.insert(newData.end(), longer.begin(), longer.end());
            definition.updates[c.index].record = zev::EncodeCompactRecord(longer, newData);
        } else {
            Bytes newData = PatternBytes(100000, 92);
            newData.insert(newData.end(), elsewhere.begin(), elsewhere.end());
            definition.formatVersion = PACKAGE_ADD_STORAGE_VERSION;
            definition.adds[c.index].data = zev::EncodeCompactRecord(elsewhere, newData);
            definition.adds[c.index].storage = ADD_STORAGE_RECORD;
        }
    }

    // The addition as a record against the old bin\engine.dll, which its update has moved to the
    // backup name by then. With CompactOldRead the record was made against a longer file: after
    // 100000 bytes a match reaches past the end of the real one.
    void StoreAgainstBase()
    {
        const Case& c = GetParam();
        const std::string baseName = "bin\\engine.dll";
        Bytes against = FileNamed(baseName).oldData;
        Bytes newData = FileNamed(EntryName()).newData;
        if (c.fault == Fault::CompactOldRead) {
            const Bytes elsewhere = PatternBytes(300000, 91);
            against.insert(against.end(), elsewhere.begin(), elsewhere.end());
            newData = PatternBytes(100000, 92);
            newData.insert(newData.end(), against.begin(), against.end());
        }
        definition.formatVersion = PACKAGE_ADD_BASE_VERSION;
        zev::AddEntry& add = definition.adds[c.index];
        add.data = zev::EncodeCompactRecord(against, newData);
        add.storage = ADD_STORAGE_BASE_RECORD;
        for (size_t i = 0; i < definition.updates.size(); ++i)
            if (definition.updates[i].name == baseName) add.baseIndex = uint32_t(i);
    }

    std::vector<std::string> ExpectedEnding() const
    {
        const Fault fault = GetParam().fault;
        std::vector<std::string> lines;
        if (fault == Fault::Cancel) {
            lines = {kCancellingLine, kCancelledLine};
        } else {
            const char* error = fault == Fault::Locked         ? "[エラー] 旧バージョンのファイルのオープンに失敗しました."
                                : fault == Fault::BackupTaken   ? "[エラー] 旧バージョンのファイルのリネームに失敗しました."
                                : fault == Fault::CorruptRecord ? "[エラー] 正しい差分データではありません."
                                : fault == Fault::ShortRead     ? "[エラー] 差分ファイルの読込みに失敗しました."
                                : fault == Fault::CompactOldRead ? "[エラー] 旧バージョンのファイルの読込みに失敗しました."
                                                                : "[エラー] 新バージョンのファイルのオープンに失敗しました.";
            lines = {error, kClosingErrorLine};
        }
        // Something was touched, and so is rolled back, unless the run stopped in the verification
        // (a locked file) or at the very first move (a taken backup name on the first entry).
        bool touched = fault != Fault::Locked && !(fault == Fault::BackupTaken && ApplyPosition() == 0);
        if (touched) {
            lines.push_back(kRollbackBeginLine);
            lines.push_back(kRollbackEndLine);
        }
        return lines;
    }
};

TEST_P(FaultMatrix, FolderIsAsBeforeAfterTheRollback)
{
    const Case& c = GetParam();
    Prepare();
    const TreeSnapshot before = SnapshotTree(target);

    std::unique_ptr<Process> locker;
    if (c.fault == Fault::Locked) {
        locker = std::make_unique<Process>(BinaryPath("tests/lock_file.exe"), "\"" + target + EntryName() + "\"");
        ASSERT_TRUE(WaitUntilLocked(target + EntryName(), *locker));
    }

    // Cancel is pressed once the entry has reported its first progress.
    const EventCode started = c.table == Table::Update ? EV_UPDATING_FILE
                              : c.table == Table::Add  ? EV_ADDING_FILE
                                                       : EV_DELETING_FILE;
    const HoldPoint cancel = {started, target + EntryName(), HoldPoint::Cancel};
    Updater updater = c.fault == Fault::Cancel ? Updater(exe, cancel) : Updater(exe, true);
    ASSERT_TRUE(updater.WaitForEnd());
    if (c.fault == Fault::Cancel) EXPECT_TRUE(updater.HoldPointReached());
    std::vector<std::string> log = updater.LogLines();
    std::vector<std::string> expected = ExpectedEnding();
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - expected.size(), log.end()), expected);
    EXPECT_FALSE(updater.BackupBoxEnabled());
    ASSERT_TRUE(updater.PressClose());

    locker.reset();  // the lock ends before the folder is read back
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, FaultMatrix, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
