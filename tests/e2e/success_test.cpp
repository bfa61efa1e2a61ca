// Successful updates in automatic and manual mode, and a refused confirmation.
#include "tests/e2e/driver.h"

#include "authoring/lib/compact_encoder.h"

using namespace e2e;
using namespace zevtest;

namespace {

class Success : public Scenario {
protected:
    void SetUp() override
    {
        FillSampleProduct(product);
        // Build follows FillSampleProduct; a test that later changes definition either calls Build
        // again or writes the exe itself with WriteUpdateExe.
        Build();
    }

    // A manual run answered Yes, checked up to its end; the process is still open.
    void RunManually(Updater& updater)
    {
        // The confirmation box must appear before any header text is read; a null handle stops the
        // test here instead of failing every later check.
        HWND box = updater.WaitFor(Dialog::MessageBox);
        ASSERT_NE(box, nullptr) << "no confirmation box";
        // The header is shown while the question waits; Cancel is not yet available.
        EXPECT_EQ(updater.Caption(), "サンプルエディタ アップデータ(1.0 → 1.1)");
        EXPECT_EQ(updater.TitleLine(), "サンプルエディタ をバージョン 1.0 からバージョン 1.1 に更新します");
        EXPECT_EQ(updater.CopyrightLine(), "Copyright (C) 2024 サンプル工房");
        EXPECT_EQ(updater.ButtonText(), kCancelButton);
        EXPECT_FALSE(updater.ButtonEnabled());

        std::string text, caption;
        // Answers Yes and captures the box's text and caption, which repeat the header's title and
        // caption with a closing sentence added.
        ASSERT_TRUE(updater.AnswerConfirmation(true, &text, &caption));
        EXPECT_EQ(text,
                  "サンプルエディタ をバージョン 1.0 からバージョン 1.1 に更新します。\n\n"
                  "よろしければ「はい」をクリックしてください。");
        EXPECT_EQ(caption, "サンプルエディタ アップデータ(1.0 → 1.1)");
        // The log, the percentages and the backup box are checked only after the run has ended.
        ASSERT_TRUE(updater.WaitForEnd());

        // The expected log is the opening lines for a confirmed run, then the apply lines, then
        // the done line, in that order.
        std::vector<std::string> expected = OpeningLines(true);
        for (const std::string& line : ApplyLines()) expected.push_back(line);
        expected.push_back(kDoneLine);
        EXPECT_EQ(updater.LogLines(), expected);
        // The status keeps the last step's message, deleting the old readme, even though both
        // percentages reach 100.
        EXPECT_EQ(updater.StatusLine(), "古い説明.txt を削除しています...");
        EXPECT_EQ(updater.FilePercent(), "100.0%");
        EXPECT_EQ(updater.TotalPercent(), "100.0%");
        // After success the box is enabled and ticked; the callers decide its final state before
        // pressing Close.
        EXPECT_TRUE(updater.BackupBoxEnabled());
        EXPECT_TRUE(updater.BackupBoxChecked());
        // Until Close the backups are still there.
        EXPECT_EQ(Compare(product.Expected(definition.oldVersion, true), target), "");
    }
};

TEST_F(Success, AutomaticModeUpdatesDeletesBackupsAndCloses)
{
    Updater updater(exe, true);
    // Automatic mode asks nothing: the process exiting by itself within kTimeoutMs marks success,
    // and the backups are expected gone (false).
    ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs)) << "the dialog did not close by itself";
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

// Compact records for every changed file and every added file stored as a record.
TEST_F(Success, CompactRecordsRebuildTheNewTree)
{
    // SetUp already built the exe from the unchanged definition, so it is written again below
    // after the records are swapped.
    definition.formatVersion = PACKAGE_ADD_STORAGE_VERSION;
    for (const ProductFile& file : product.files) {
        for (zev::UpdateEntry& entry : definition.updates)
            if (entry.name == file.name) entry.record = zev::EncodeCompactRecord(file.oldData, file.newData);
        for (zev::AddEntry& entry : definition.adds) {
            if (entry.name != file.name) continue;
            // The added file is encoded against empty old data, so its record rebuilds it from the
            // new bytes alone; the storage kind marks it as a record.
            entry.data = zev::EncodeCompactRecord(Bytes(), file.newData);
            entry.storage = ADD_STORAGE_RECORD;
        }
    }
    WriteUpdateExe(exe, definition);
    Updater updater(exe, true);
    ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs)) << "the dialog did not close by itself";
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

TEST_F(Success, ManualModeWithTheBoxTickedDeletesBackupsOnClose)
{
    Updater updater(exe, false);
    RunManually(updater);
    ASSERT_TRUE(updater.PressClose());
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

TEST_F(Success, ManualModeWithTheBoxUntickedKeepsBackups)
{
    Updater updater(exe, false);
    RunManually(updater);
    // Unticking after the run but before Close is what keeps the backups, hence Expected(...,
    // true).
    ASSERT_TRUE(updater.SetBackupBox(false));
    ASSERT_TRUE(updater.PressClose());
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, true), target), "");
}

TEST_F(Success, RefusedConfirmationChangesNothing)
{
    Updater updater(exe, false);
    // Answering No means the update never starts, so the log holds only the opening lines for a
    // refused run and the cancelled line.
    ASSERT_TRUE(updater.AnswerConfirmation(false));
    ASSERT_TRUE(updater.WaitForEnd());
    std::vector<std::string> expected = OpeningLines(false);
    expected.push_back(kCancelledLine);
    EXPECT_EQ(updater.LogLines(), expected);
    // Nothing was backed up, so the box is disabled yet still shows its default tick.
    EXPECT_FALSE(updater.BackupBoxEnabled());
    EXPECT_TRUE(updater.BackupBoxChecked());
    ASSERT_TRUE(updater.PressClose());
    EXPECT_EQ(Compare(product.OldTree(), target), "");
}

TEST_F(Success, LongestHeaderStringsReachTheQuestionWhole)
{
    // Three strings of 255 bytes, the most a package holds, with double-byte characters.
    std::string title, oldVersion(255, '1'), newVersion(255, '2');
    while (title.size() < 254) title += "製";
    // 127 double-byte characters make 254 bytes, and the single-byte X brings the title to 255.
    title += "X";
    definition.title = title;
    definition.oldVersion = oldVersion;
    definition.newVersion = newVersion;
    Build();
    Updater updater(exe, false);
    std::string text, caption;
    ASSERT_TRUE(updater.AnswerConfirmation(false, &text, &caption));
    EXPECT_EQ(text, title + " をバージョン " + oldVersion + " からバージョン " + newVersion +
                        " に更新します。\n\nよろしければ「はい」をクリックしてください。");
    // In code page 932 the text is 255 for the title + 14 + 255 + 16 + 255 + 15 + 2 for the
    // newlines + 44 for the last sentence = 856, so no string was cut.
    EXPECT_EQ(text.size(), 856u);
    EXPECT_EQ(caption, title + " アップデータ(" + oldVersion + " → " + newVersion + ")");
    ASSERT_TRUE(updater.WaitForEnd());
    EXPECT_EQ(updater.TitleLine(), title + " をバージョン " + oldVersion + " からバージョン " + newVersion + " に更新します");
    ASSERT_TRUE(updater.PressClose());
}

}  // namespace
