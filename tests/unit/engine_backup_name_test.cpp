// Backup names: the sanitizer and the "<name>.<old version>.old" rule, bounded at 260 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/backup_name.h"
#include "support/path_text.h"
#include "tests/helpers/test_support.h"

namespace {

std::string BackupName(const std::string& name, const std::string& oldVersion)
{
    char output[ZEV_MAX_PATH];
    EXPECT_TRUE(MakeBackupName(name.c_str(), oldVersion.c_str(), output, sizeof(output)));
    return output;
}

}  // namespace

TEST(BackupName, ReplacesReservedCharactersInTheWholeName)
{
    struct Case { const char* name; const char* oldVersion; const char* backup; };
    const Case cases[] = {
        {"data.bin", "2.01", "data.bin.2.01.old"},
        {"lib\\data.bin", "2.01", "lib\\data.bin.2.01.old"},
        {"lib/data.bin", "2.01", "lib_data.bin.2.01.old"},
        {"a,b;c.txt", "2.01", "a_b_c.txt.2.01.old"},
        {"data.bin", "1.0/2", "data.bin.1.0_2.old"},
        {"a:b*c?d\"e<f>g|h", "v", "a_b_c_d_e_f_g_h.v.old"},
        // ポ is 0x83 0x7C and ソ is 0x83 0x5C: their second bytes are no characters of their own.
        {"ポ|.txt", "2.01", "ポ_.txt.2.01.old"},
        {"ソフト\\ポ.dat", "版|1", "ソフト\\ポ.dat.版_1.old"},
        // Half-width katakana are single bytes above 0x7F and stay as they are.
        {"\xB1\xB2.txt", "1", "\xB1\xB2.txt.1.old"},
    };
    for (const Case& c : cases) EXPECT_EQ(BackupName(c.name, c.oldVersion), c.backup) << c.name;
}

TEST(BackupName, SanitizerChangesNoLengthAndStopsAtTheTerminator)
{
    char text[] = "a|b\x83|c";
    EXPECT_EQ(SanitizeFileName(text, '_'), text);
    EXPECT_STREQ(text, "a_b\x83|c");

    // A lead byte right before the terminator: nothing behind the terminator is looked at.
    char lone[] = {'x', '\x83', '\0', '|', '\0'};
    SanitizeFileName(lone, '_');
    EXPECT_EQ(lone[3], '|');
    EXPECT_STREQ(lone, "x\x83");
}

TEST(BackupName, RefusesWhatDoesNotFitAndWritesNothingPastTheBuffer)
{
    char output[ZEV_MAX_PATH + 1];
    // 253 + ".1.old" = 259 bytes and the terminator: exactly full.
    std::string name(253, 'n');
    memset(output, '#', sizeof(output));
    EXPECT_TRUE(MakeBackupName(name.c_str(), "1", output, ZEV_MAX_PATH));
    EXPECT_EQ(strlen(output), 259u);
    EXPECT_EQ(output[ZEV_MAX_PATH], '#');

    name += 'n';
    memset(output, '#', sizeof(output));
    EXPECT_FALSE(MakeBackupName(name.c_str(), "1", output, ZEV_MAX_PATH));
    EXPECT_STREQ(output, "");
    EXPECT_EQ(output[ZEV_MAX_PATH], '#');

    // The folder counts against the same limit and is kept unsanitized.
    std::string folder = "C:\\Pro,duct\\";  // 12 bytes
    std::string fits(259 - 12 - 6, 'n');
    memset(output, '#', sizeof(output));
    EXPECT_TRUE(MakeBackupPath(folder.c_str(), fits.c_str(), "1", output, ZEV_MAX_PATH));
    EXPECT_EQ(std::string(output), folder + fits + ".1.old");
    EXPECT_FALSE(MakeBackupPath(folder.c_str(), (fits + "n").c_str(), "1", output, ZEV_MAX_PATH));
    EXPECT_STREQ(output, "");
    EXPECT_EQ(output[ZEV_MAX_PATH], '#');

    std::string longFolder(ZEV_MAX_PATH, 'f');
    EXPECT_FALSE(MakeBackupPath(longFolder.c_str(), "a", "1", output, ZEV_MAX_PATH));
    EXPECT_STREQ(output, "");
}
