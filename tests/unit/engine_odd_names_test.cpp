// Odd and long names through a whole update and its undoing: double-byte names whose second byte
// is a backslash or a bar, old versions with reserved characters, and paths at the limit of 259
// UTF-16 units and one over. Every run is applied as the worker applies it and then rolled back or
// cleaned up; a path that cannot be formed must be refused with nothing touched.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_operations.h"
#include "engine/rollback.h"
#include "support/path_text.h"
#include "support/restore_journal.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

const uint64_t kOldTime = 125000000000000000ull;
const uint64_t kNewTime = 126939448289876543ull;

PackageFileTime ToFileTime(uint64_t time) { return {uint32_t(time), uint32_t(time >> 32)}; }

struct Item {
    char table;  // 'u' update, 'a' add, 'd' delete, in the worker's order
    std::string name;
};

// One update, applied as the worker applies it and rolled back or cleaned up as the dialog does:
// the old files are written, the entries built, and the package stored beside the target folder.
class UpdateRun {
public:
    UpdateRun(const std::vector<Item>& items, const std::string& oldVersion,
              const std::vector<std::string>& subfolders = {})
        : UpdateRun(oldVersion)
    {
        Prepare(items, subfolders);
    }
    explicit UpdateRun(const std::string& oldVersion)
    {
        InitAppState(&app_);
        CopyText(app_.targetFolder, sizeof(app_.targetFolder), target_.path().c_str());
        CopyText(app_.oldVersion, sizeof(app_.oldVersion), oldVersion.c_str());
    }
    ~UpdateRun() { DestroyAppState(&app_); }

    // Creates the subfolders (parents first), the old files and the package.
    void Prepare(const std::vector<Item>& items, const std::vector<std::string>& subfolders)
    {
        items_ = items;
        for (const std::string& folder : subfolders) CreateDirectoryA((target_ / folder).c_str(), nullptr);
        Bytes body = MakeBytes("body");
        uint64_t time = kOldTime;
        for (const Item& item : items_) {
            FileEntry entry;
            ZeroMemory(&entry, sizeof(entry));
            CopyText(entry.name, sizeof(entry.name), item.name.c_str());
            entry.lastWriteTime = ToFileTime(kNewTime);
            Bytes data;
            if (item.table != 'a') {
                WriteFileText(target_ / item.name, "old " + item.name);
                SetLastWriteTime(target_ / item.name, time += 7777);
            }
            if (item.table == 'u')
                data = zev::WriteDiffRecord(16, {zev::CopyRange(0, 3), zev::LiteralRange(MakeBytes(" new")), zev::EndOp()});
            if (item.table == 'a') data = MakeBytes("added " + item.name);
            entry.dataOffset = DWORD(body.size());
            entry.dataSize = DWORD(data.size());
            body.insert(body.end(), data.begin(), data.end());
            entries_.push_back(entry);
        }
        package_ = std::make_unique<PackageFile>(work_ / "package.exe", body);
    }

    ResultCode Apply()
    {
        ByteSource* package = package_->Open();
        UpdateContext context = MakeUpdateContext(&app_, &recorder_);
        for (size_t i = 0; i < items_.size(); ++i) {
            ResultCode result = items_[i].table == 'u'   ? UpdateFile(&context, package, &entries_[i])
                                : items_[i].table == 'a' ? AddFile(&context, package, &entries_[i])
                                                         : RemoveFile(&context, entries_[i].name);
            if (result != RESULT_OK) return result;
        }
        return RESULT_OK;
    }
    // What the progress dialog does after a failure.
    void RollBack()
    {
        FolderPath folder = TargetFolderOf(&app_);
        if (JournalCount(app_.journal) > 0) RollBackFiles(app_.journal, &folder, app_.oldVersion);
    }
    // What the progress dialog does on Close after success with its box ticked.
    void DeleteBackups()
    {
        FolderPath folder = TargetFolderOf(&app_);
        DeleteBackupFiles(app_.journal, &folder, app_.oldVersion);
    }
    int Recorded() const { return JournalCount(app_.journal); }
    TreeSnapshot Snapshot() const { return SnapshotTree(target_.path()); }
    const TempFolder& target() const { return target_; }

private:
    AppState app_;
    std::vector<Item> items_;
    std::vector<FileEntry> entries_;
    TempFolder work_;
    TempFolder target_;
    EventRecorder recorder_;
    std::unique_ptr<PackageFile> package_;
};

// 表 is 0x95 0x5C and ソ is 0x83 0x5C: their second byte is a backslash. ポ is 0x83 0x7C: its
// second byte is a bar, a reserved character that must not be replaced.
const std::vector<Item> kDoubleByteItems = {
    {'u', "表.txt"},          {'u', "ソ\\ソ.dat"},   {'u', "表\\ポ.bin"}, {'a', "ポ\\新規.txt"},
    {'a', "ソ\\表ソ.txt"},    {'d', "ソ\\古い表.txt"}, {'d', "ポ.ini"},
};
const std::vector<std::string> kDoubleByteFolders = {"表", "ソ", "ポ"};

// Old versions as stored and as they appear in backup names.
struct VersionCase {
    const char* version;
    const char* inBackupName;
};
const VersionCase kVersions[] = {
    {"2.01", "2.01"},
    {"表1", "表1"},
    {"ソ", "ソ"},
    {"ポ|1", "ポ_1"},
    {"1.0/2", "1.0_2"},
    {"v:1,2;3*?\"<>|", "v_1_2_3______"},
};

TEST(OddNames, DoubleByteNamesAndOddVersionsAreBackedUpAndCleanedUp)
{
    for (const VersionCase& v : kVersions) {
        SCOPED_TRACE(v.version);
        UpdateRun run(kDoubleByteItems, v.version, kDoubleByteFolders);
        const TreeSnapshot before = run.Snapshot();
        ASSERT_EQ(run.Apply(), RESULT_OK);
        for (const Item& item : kDoubleByteItems) {
            std::string backup = run.target() / (item.name + "." + v.inBackupName + ".old");
            if (item.table == 'a') {
                EXPECT_EQ(ReadFileBytes(run.target() / item.name), MakeBytes("added " + item.name));
                EXPECT_FALSE(PathExists(backup)) << backup;
                continue;
            }
            // The backup holds the old file, last-write time included, beside it in its own folder.
            ASSERT_TRUE(PathExists(backup)) << backup;
            EXPECT_TRUE(before.at(item.name) == SnapshotTree(run.target().path()).at(item.name + "." + v.inBackupName + ".old"));
            if (item.table == 'u') EXPECT_EQ(ReadFileBytes(run.target() / item.name), MakeBytes("old new"));
            else EXPECT_FALSE(PathExists(run.target() / item.name));
        }
        run.DeleteBackups();
        for (const auto& [path, state] : run.Snapshot())
            EXPECT_EQ(path.find(".old"), std::string::npos) << "left behind: " << path;
    }
}

TEST(OddNames, DoubleByteNamesAndOddVersionsAreRolledBack)
{
    for (const VersionCase& v : kVersions) {
        SCOPED_TRACE(v.version);
        // The whole update undone, and one whose last removal fails on a taken backup name.
        for (bool blockLast : {false, true}) {
            UpdateRun run(kDoubleByteItems, v.version, kDoubleByteFolders);
            if (blockLast)
                WriteFileText(run.target() / (kDoubleByteItems.back().name + "." + v.inBackupName + ".old"), "stale");
            const TreeSnapshot before = run.Snapshot();
            EXPECT_EQ(run.Apply(), blockLast ? ERR_RENAME : RESULT_OK);
            run.RollBack();
            EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
        }
    }
}

// A backslash is not reserved, so an old version holding one makes a backup path through a folder
// that does not exist: the move fails and the update stops before anything is touched.
TEST(OddNames, BackslashInTheOldVersionIsRefusedUntouched)
{
    for (char table : {'u', 'd'}) {
        UpdateRun run({{table, "a.txt"}}, "1\\2");
        const TreeSnapshot before = run.Snapshot();
        EXPECT_EQ(run.Apply(), ERR_RENAME);
        EXPECT_EQ(run.Recorded(), 0);
        EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
    }
}

// Names are built so that a path reaches exactly the given length in UTF-16 units, the limit of the
// file calls (the terminator makes 260); a double-byte suffix is one unit of two bytes. The file-name
// part stays below the 255 characters a folder entry may hold.
std::string NameOfLength(const TempFolder& target, size_t pathLength, const std::string& suffix = "")
{
    size_t room = pathLength - target.path().size() - WideOf(suffix).size();
    std::string name;
    while (room > 200) {
        name += std::string(100, 'f') + "\\";
        room -= 101;
    }
    return name + std::string(room, 'n') + suffix;
}

// The folders of an ASCII name, parents first.
std::vector<std::string> FoldersOf(const std::string& name)
{
    std::vector<std::string> folders;
    for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
        folders.push_back(name.substr(0, at));
    return folders;
}

struct LimitCase {
    const char* label;
    char table;
    size_t pathLength;     // units of the full path, or of the backup path when backupLength is set
    bool backupLength;
    const char* suffix;    // how the name ends (a double-byte character at the very limit)
    ResultCode result;
};

// The limit is MAX_PATH UTF-16 units, not bytes of code page 932: a path of 259 units whose last
// character takes two bytes (260 bytes, past what the ANSI calls could name) works.
TEST(OddNames, PathsAtTheLimitWorkAndOneUnitOverIsRefusedUntouched)
{
    // ".2.01.old" makes the backup path 9 units longer than the full path.
    const LimitCase cases[] = {
        {"add at 259", 'a', 259, false, "", RESULT_OK},
        {"add at 259 units, 260 bytes, ending in a double-byte character", 'a', 259, false, "表", RESULT_OK},
        {"add at 260", 'a', 260, false, "", ERR_NEW_OPEN},
        {"add whose last double-byte character would end at 260 units", 'a', 260, false, "ソ", ERR_NEW_OPEN},
        {"update whose backup path is 259", 'u', 259, true, "", RESULT_OK},
        {"update whose backup path would be 260", 'u', 260, true, "", ERR_RENAME},
        {"update at 259 (its backup cannot fit)", 'u', 259, false, "", ERR_RENAME},
        {"removal whose backup path is 259", 'd', 259, true, "ポ", RESULT_OK},
        {"removal whose backup path would be 260", 'd', 260, true, "ポ", ERR_RENAME},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.label);
        size_t length = c.backupLength ? c.pathLength - 9 : c.pathLength;
        UpdateRun run("2.01");
        std::string name = NameOfLength(run.target(), length, c.suffix);
        run.Prepare({{c.table, name}}, FoldersOf(name));
        ASSERT_EQ(WideOf(run.target() / name).size(), length);
        // Files over the limit cannot exist to begin with; only the ones that fit are on disk.
        const TreeSnapshot before = run.Snapshot();
        EXPECT_EQ(run.Apply(), c.result);
        if (c.result != RESULT_OK) {
            EXPECT_EQ(run.Recorded(), 0);
            EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
            continue;
        }
        if (c.table != 'a') EXPECT_TRUE(PathExists(run.target() / (name + ".2.01.old")));
        run.RollBack();
        EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
    }
}

// The longest old version a package can hold: every backup path is over the limit, so nothing
// can be updated or removed, and nothing is.
TEST(OddNames, LongestOldVersionIsRefusedUntouched)
{
    for (char table : {'u', 'd'}) {
        UpdateRun run({{table, "a.txt"}}, std::string(PACKAGE_STRING_MAX, 'v'));
        const TreeSnapshot before = run.Snapshot();
        EXPECT_EQ(run.Apply(), ERR_RENAME);
        EXPECT_EQ(run.Recorded(), 0);
        EXPECT_EQ(DescribeDifference(before, run.Snapshot()), "");
    }
}

}  // namespace
