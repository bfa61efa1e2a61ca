// The dialogs the updater opens on its way: password, folder and documents.
#include <algorithm>

#include "tests/e2e/driver.h"

using namespace e2e;
using namespace zevtest;

namespace {

// Each test builds a package from the sample product, runs the updater against the target folder,
// and drives the dialog it opens, checking the log and the folder's contents afterwards.
class Dialogs : public Scenario {
protected:
    // Filled before each test so that Build() and the expected trees see the same old and new
    // files.
    void SetUp() override { FillSampleProduct(product); }

    void ProtectWith(const std::string& password)
    {
        // The package holds only the flag and the password's MD5 digest, which the typed text is
        // checked against.
        definition.passwordFlag = 1;
        definition.passwordDigest = zev::Md5Of(password);
    }

    // An automatic run that ends on its own after success.
    void ExpectSuccessAndExit(Updater& updater)
    {
        // Only a successful automatic run exits by itself, so a timeout here means it stopped on a
        // dialog or an error.
        ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs)) << "the update did not finish";
        EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
    }
    // A cancelled run keeps its window open: its last log line must be the cancel line, Close must
    // be pressed, and the folder must still equal the old tree.
    void ExpectCancelledAndUnchanged(Updater& updater)
    {
        ASSERT_TRUE(updater.WaitForEnd());
        std::vector<std::string> lines = updater.LogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kCancelledLine);
        ASSERT_TRUE(updater.PressClose());
        EXPECT_EQ(Compare(product.OldTree(), target), "");
    }
};

TEST_F(Dialogs, WrongPasswordIsRefusedUntilTheRightOneIsTyped)
{
    ProtectWith("ひみつ-Pass1");
    Build();
    Updater updater(exe, true);  // a protected package asks in automatic mode too
    HWND dialog = updater.WaitFor(Dialog::Password);
    ASSERT_NE(dialog, nullptr);
    // An empty password, then one differing only in the case of one letter, so the check must be
    // case-sensitive.
    for (const char* wrong : {"", "ひみつ-pass1"}) {
        ASSERT_TRUE(updater.TypeAndConfirm(Dialog::Password, wrong));
        std::string message;
        ASSERT_TRUE(updater.DismissMessageBox(dialog, &message));
        EXPECT_EQ(message, "パスワードが一致しません。\nパスワードを確認して再入力してください。");
        EXPECT_EQ(ControlText(dialog, 1017), wrong) << "the typed text stays";
    }
    ASSERT_TRUE(updater.TypeAndConfirm(Dialog::Password, "ひみつ-Pass1"));
    ExpectSuccessAndExit(updater);
}

TEST_F(Dialogs, CancelledPasswordCancelsTheRun)
{
    ProtectWith("secret");
    Build();
    Updater updater(exe, true);
    // Cancelling the very first dialog must leave the folder untouched.
    ASSERT_TRUE(updater.CancelDialog(Dialog::Password));
    ExpectCancelledAndUnchanged(updater);
}

TEST_F(Dialogs, AskedFolderIsTypedAfterAWrongOne)
{
    definition.folder = zev::FolderSource();  // FOLDER_ASK
    Build();
    // A successful automatic run closes its window at once, so its log is read from the log file.
    const std::string logPath = temp.path() + "log.txt";
    // The path is quoted so that it stays one argument after the option.
    Updater updater(exe, ("-f \"/log=" + logPath + "\"").c_str());
    HWND dialog = updater.WaitFor(Dialog::Folder);
    ASSERT_NE(dialog, nullptr);
    // A folder under the temporary directory that does not exist, which must be refused with a
    // message.
    ASSERT_TRUE(updater.TypeAndConfirm(Dialog::Folder, temp.path() + "ない"));
    std::string message;
    ASSERT_TRUE(updater.DismissMessageBox(dialog, &message));
    EXPECT_EQ(message, "差分適用フォルダが存在しません。");
    // Typed without the trailing backslash: the updater adds it.
    ASSERT_TRUE(updater.TypeAndConfirm(Dialog::Folder, target.substr(0, target.size() - 1)));
    ExpectSuccessAndExit(updater);
    const Bytes log = ReadFileBytes(logPath);
    const std::vector<std::string> lines = SplitLines(std::string(log.begin(), log.end()));
    // The log names the target folder as the updater completed it, with the backslash it added.
    EXPECT_NE(std::find(lines.begin(), lines.end(), TargetLine(target)), lines.end());
}

TEST_F(Dialogs, CancelledFolderCancelsTheRun)
{
    definition.folder = zev::FolderSource();
    Build();
    Updater updater(exe, true);
    ASSERT_TRUE(updater.CancelDialog(Dialog::Folder));
    ASSERT_TRUE(updater.WaitForEnd());
    // Exactly three lines: the folder is asked for after the integrity check and before any folder
    // line is logged.
    EXPECT_EQ(updater.LogLines(), (std::vector<std::string>{OpeningLine(exe), kIntegrityLine, kCancelledLine}));
    ASSERT_TRUE(updater.PressClose());
    EXPECT_EQ(Compare(product.OldTree(), target), "");
}

TEST_F(Dialogs, DocumentsAreShownBeforeAndAfterTheUpdate)
{
    definition.documentBefore = "更新前のお知らせ\r\n1行目\r\n2行目";
    definition.documentAfter = "更新後のお知らせ\r\nありがとうございました。";
    Build();
    Updater updater(exe, true);

    std::string text;
    // Before the first document is closed, no file may have changed yet.
    ASSERT_TRUE(updater.WaitFor(Dialog::Document) != nullptr);
    // The first document comes after the running check and before the folder is announced.
    EXPECT_EQ(updater.LogLines(), (std::vector<std::string>{OpeningLine(exe), kIntegrityLine}));
    EXPECT_EQ(Compare(product.OldTree(), target), "");
    ASSERT_TRUE(updater.CloseDocument(&text));
    EXPECT_EQ(SplitLines(text), SplitLines(definition.documentBefore));

    // The second document shows after the files are done and before the run is reported done.
    HWND after = updater.WaitFor(Dialog::Document);
    ASSERT_NE(after, nullptr);
    std::vector<std::string> lines = updater.LogLines();
    ASSERT_FALSE(lines.empty());
    // The deletion is the last step before the second document, so every file change is already
    // done.
    EXPECT_EQ(lines.back(), DeletingLine(target + "docs\\古い説明.txt"));
    ASSERT_TRUE(updater.CloseDocument(&text));
    EXPECT_EQ(SplitLines(text), SplitLines(definition.documentAfter));
    ExpectSuccessAndExit(updater);
}

TEST_F(Dialogs, SecondDocumentIsNotShownAfterAFailure)
{
    definition.documentAfter = "表示されないはず";
    Build();
    // A file that no longer holds its old contents makes the update fail.
    WriteFileText(target + "readme.txt", "changed by the user");
    Updater updater(exe, true);
    ASSERT_TRUE(updater.WaitForEnd());
    // Find only looks for an open dialog without waiting, so a document that never opens is
    // reported as null.
    EXPECT_EQ(updater.Find(Dialog::Document), nullptr);
    EXPECT_EQ(updater.LogLines().back(), kClosingErrorLine);
    ASSERT_TRUE(updater.PressClose());
}

}  // namespace
