// Backup names as the updater makes them, and recovering them.
#include <gtest/gtest.h>

#include "authoring/lib/cp932.h"
#include "authoring/lib/entry_names.h"
#include "authoring/lib/glob.h"
#include "authoring/lib/recover.h"
#include "support/folder_journal_format.h"
#include "authoring_test_support.h"

namespace zev {
namespace {

// The cases show the separator rule: a backslash is kept, while '/', ',', ';', ':' and the
// characters *?"<>| become '_', in both the name and the version.
TEST(EntryNames, BackupNamesMatchTheUpdatersRule)
{
    struct Case {
        const char* name;
        const char* version;
        const char* backup;
    } cases[] = {
        {"data.bin", "2.01", "data.bin.2.01.old"},
        {"lib\\data.bin", "2.01", "lib\\data.bin.2.01.old"},
        {"lib/data.bin", "2.01", "lib_data.bin.2.01.old"},
        {"a,b;c.txt", "2.01", "a_b_c.txt.2.01.old"},
        {"data.bin", "1.0/2", "data.bin.1.0_2.old"},
        {"\x83\x7C.txt", "1:2", "\x83\x7C.txt.1_2.old"},  // ポ keeps its second byte '|'
        {"x*?\"<>|", "v", "x______.v.old"},
    };
    for (const Case& c : cases) EXPECT_EQ(BackupName(c.name, c.version), c.backup) << c.name;
}

TEST(EntryNames, TreeNamesBecomeBackslashedCodePage932)
{
    // Slashes become backslashes, and 表's trail byte 0x5C stays inside the character.
    EXPECT_EQ(EntryName("データ/表.txt"), "\x83\x66\x81\x5B\x83\x5E\\\x95\x5C.txt");
    // Named, so that the long name lives through the loop: a temporary's pointer in the list would not.
    const std::string tooLong(256, 'n');
    // Refused: a backslash or colon in a tree name, a folder ending in a dot, a name ending in a
    // blank, device names with or without an extension, '|', '¥' (which would become a backslash)
    // and a name of 256 characters.
    for (const char* bad : {"a\\b", "a:b", "trailing./x", "x/name ", "con", "LPT1.txt", "a|b", "a¥b", tooLong.c_str()})
        EXPECT_THROW(EntryName(bad), NameError) << bad;
}

TEST(Glob, MatchesLikeAShell)
{
    // A pattern with no slash is matched against the last name only and ignores case, while one
    // with a slash is anchored at the top and its '*' stops at '/'.
    EXPECT_TRUE(GlobMatch("*.log", "a/b/c.LOG"));
    EXPECT_FALSE(GlobMatch("*.log", "a/b/c.log.txt"));
    EXPECT_TRUE(GlobMatch("cache/**", "cache/x/y.bin"));
    EXPECT_TRUE(GlobMatch("**/tmp", "a/b/tmp"));
    EXPECT_TRUE(GlobMatch("**/tmp", "tmp"));
    EXPECT_FALSE(GlobMatch("a/*.txt", "a/b/c.txt"));
    EXPECT_TRUE(GlobMatch("a/?.[ch]", "a/x.h"));
    EXPECT_FALSE(GlobMatch("a/?.[!ch]", "a/x.h"));
}

TEST(Recover, MovesEveryBackupOfTheVersionBackInPlace)
{
    zevtest::TempDir dir;
    zevtest::Write(dir / "app.exe", "new");
    zevtest::Write(dir / "app.exe.1_0.old", "old app");
    zevtest::Write(dir / "データ/ポ.txt.1_0.old", "old data");   // removed file: nothing at its name
    zevtest::Write(dir / "other.txt.0_9.old", "another version");
    zevtest::Write(dir / "keep.txt", "untouched");

    // "1/0" maps to the ".1_0.old" suffix by the backup rule, so the 0_9 backup is not this
    // version's. A dry run reports both moves and changes nothing.
    RecoverResult dry = RecoverBackups(dir.path(), "1/0", true);
    EXPECT_EQ(dry.moved.size(), 2u);
    EXPECT_EQ(zevtest::Read(dir / "app.exe"), "new");

    RecoverResult result = RecoverBackups(dir.path(), "1/0", false);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(result.moved.size(), 2u);
    EXPECT_EQ(zevtest::Read(dir / "app.exe"), "old app");
    // A backup whose file no longer exists is still moved back, which recreates the name in its
    // folder.
    EXPECT_EQ(zevtest::Read(dir / "データ/ポ.txt"), "old data");
    EXPECT_FALSE(IsRegularFile(dir / "app.exe.1_0.old"));
    EXPECT_TRUE(IsRegularFile(dir / "other.txt.0_9.old"));
    EXPECT_EQ(zevtest::Read(dir / "keep.txt"), "untouched");
}

// With the updater's journal in the folder, exactly what it names is undone, last step first, and
// no old version is needed; a damaged journal changes nothing.
TEST(Recover, FollowsTheJournalWhenThereIsOne)
{
    zevtest::TempDir dir;
    // The third argument is the last write time, which the journal undo must carry back with the
    // backup.
    zevtest::Write(dir / "app.exe", "new", 130000000000000000ull);
    zevtest::Write(dir / "app.exe.1.0.old", "old app", 125000000000000000ull);
    zevtest::Write(dir / "データ/ポ.txt.1.0.old", "old data");
    zevtest::Write(dir / "added.txt", "added");
    zevtest::Write(dir / "other.txt.1.0.old", "not named by the journal");
    // Journal names are code page 932 with backslashes, so the removed file's name is converted as
    // a name.
    const std::string data = Utf8ToCp932("データ\\ポ.txt", "name", Cp932Use::Name);
    Bytes journal(FOLDER_JOURNAL_HEADER_SIZE);
    WriteJournalHeader(journal.data());
    const struct {
        JournalStep step;
        std::string name, backup;
    } steps[] = {{STEP_UPDATE, "app.exe", "app.exe.1.0.old"},
                 {STEP_ADD, "added.txt", ""},
                 {STEP_REMOVE, data, data + ".1.0.old"},
                 {STEP_UPDATE, "never.txt", "never.txt.1.0.old"}};
    for (const auto& step : steps) {
        uint8_t entry[FOLDER_JOURNAL_ENTRY_MAX];
        size_t size = EncodeJournalEntry(step.step, step.name.c_str(), step.backup.c_str(), entry);
        journal.insert(journal.end(), entry, entry + size);
    }
    Bytes damaged = journal;
    // One changed byte in the first entry makes the whole journal refused: one problem is reported
    // and nothing is moved.
    damaged[FOLDER_JOURNAL_HEADER_SIZE + 2] ^= 1;
    zevtest::WriteBytes(dir / FOLDER_JOURNAL_NAME, damaged);
    ASSERT_TRUE(HasUpdateJournal(dir.path()));
    EXPECT_EQ(RecoverFromJournal(dir.path(), false).problems.size(), 1u);
    EXPECT_EQ(zevtest::Read(dir / "app.exe"), "new");

    zevtest::WriteBytes(dir / FOLDER_JOURNAL_NAME, journal);
    RecoverResult dry = RecoverFromJournal(dir.path(), true);
    EXPECT_EQ(dry.moved.size(), 2u);
    EXPECT_TRUE(HasUpdateJournal(dir.path()));
    RecoverResult result = RecoverFromJournal(dir.path(), false);
    EXPECT_TRUE(result.problems.empty());
    // The remove step, written after the update, is undone first. The added file is deleted rather
    // than moved.
    EXPECT_EQ(result.moved, (std::vector<std::pair<std::string, std::string>>{
                                {"データ/ポ.txt.1.0.old", "データ/ポ.txt"}, {"app.exe.1.0.old", "app.exe"}}));
    EXPECT_EQ(result.removed, std::vector<std::string>{"added.txt"});
    EXPECT_EQ(zevtest::Read(dir / "app.exe"), "old app");
    EXPECT_EQ(GetFileInfo(dir / "app.exe").lastWriteTime, 125000000000000000ull);
    EXPECT_EQ(zevtest::Read(dir / "データ/ポ.txt"), "old data");
    EXPECT_FALSE(IsRegularFile(dir / "added.txt"));
    // This backup matches the version but is not in the journal, so it stays; once the journal is
    // followed it is deleted.
    EXPECT_TRUE(IsRegularFile(dir / "other.txt.1.0.old"));
    EXPECT_FALSE(HasUpdateJournal(dir.path()));
}

}  // namespace
}  // namespace zev
