// Backup names as the updater makes them, and recovering them.
#include <gtest/gtest.h>

#include "authoring/lib/entry_names.h"
#include "authoring/lib/glob.h"
#include "authoring/lib/recover.h"
#include "authoring_test_support.h"

namespace zev {
namespace {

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
    EXPECT_EQ(EntryName("データ/表.txt"), "\x83\x66\x81\x5B\x83\x5E\\\x95\x5C.txt");
    for (const char* bad : {"a\\b", "a:b", "trailing./x", "x/name ", "con", "LPT1.txt", "a|b", "a¥b", std::string(256, 'n').c_str()})
        EXPECT_THROW(EntryName(bad), NameError) << bad;
}

TEST(Glob, MatchesLikeAShell)
{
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

    RecoverResult dry = RecoverBackups(dir.path(), "1/0", true);
    EXPECT_EQ(dry.moved.size(), 2u);
    EXPECT_EQ(zevtest::Read(dir / "app.exe"), "new");

    RecoverResult result = RecoverBackups(dir.path(), "1/0", false);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(result.moved.size(), 2u);
    EXPECT_EQ(zevtest::Read(dir / "app.exe"), "old app");
    EXPECT_EQ(zevtest::Read(dir / "データ/ポ.txt"), "old data");
    EXPECT_FALSE(IsRegularFile(dir / "app.exe.1_0.old"));
    EXPECT_TRUE(IsRegularFile(dir / "other.txt.0_9.old"));
    EXPECT_EQ(zevtest::Read(dir / "keep.txt"), "untouched");
}

}  // namespace
}  // namespace zev
