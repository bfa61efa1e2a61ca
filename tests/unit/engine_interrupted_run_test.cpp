// Journals written by hand, as a damaged disk or a hostile folder could leave them: the undo of an
// interrupted run touches only what a sound journal names inside its folder, and refuses the rest
// whole, touching nothing. (Journals written by real runs: engine_rollback_test.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/interrupted_run.h"
#include "support/file_io.h"
#include "support/folder_journal.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

struct Step {
    JournalStep step;
    std::string name, backup;
};

Bytes Entry(const Step& step)
{
    Bytes bytes(FOLDER_JOURNAL_ENTRY_MAX);
    size_t size = EncodeJournalEntry(step.step, step.name.c_str(), step.backup.c_str(), bytes.data());
    EXPECT_NE(size, 0u) << step.name;
    bytes.resize(size);
    return bytes;
}

Bytes Journal(const std::vector<Step>& steps)
{
    Bytes bytes(FOLDER_JOURNAL_HEADER_SIZE);
    WriteJournalHeader(bytes.data());
    for (const Step& step : steps) {
        Bytes entry = Entry(step);
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    return bytes;
}

// An entry of a name longer than any the writer takes, with a right check: only its length is wrong.
Bytes OverlongEntry()
{
    Bytes entry = Entry({STEP_ADD, "x", ""});
    std::string name(FOLDER_JOURNAL_NAME_SIZE, 'n');
    Bytes bytes = {STEP_ADD, uint8_t(name.size()), uint8_t(name.size() >> 8)};
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), {0, 0});
    bytes.insert(bytes.end(), entry.end() - 4, entry.end());  // a check of another entry
    return bytes;
}

class InterruptedRunJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateDirectoryA(target.c_str(), nullptr);
        CreateDirectoryA(outside.c_str(), nullptr);
        WriteFileText(target + "a.txt", "new a");
        WriteFileText(target + "a.txt.1.0.old", "old a");
        WriteFileText(outside + "victim.txt", "not the update's");
    }
    void Place(const Bytes& journal) { WriteFileBytes(target + FOLDER_JOURNAL_NAME, journal); }
    ResultCode Undo() { return UndoInterruptedRun(&folder, recorder.sink(), &systemError); }

    TempFolder parent;  // the target folder and a folder beside it
    const std::string target = parent / "target\\";
    const std::string outside = parent / "outside\\";
    const FolderPath folder = {target.c_str(), nullptr};
    EventRecorder recorder;
    DWORD systemError = 0;
};

TEST_F(InterruptedRunJournal, RefusedWholeWhenAnEntryIsDamagedOrLeadsElsewhere)
{
    const Step sound = {STEP_UPDATE, "a.txt", "a.txt.1.0.old"};
    Bytes corruptMiddle = Journal({sound, sound});
    corruptMiddle[FOLDER_JOURNAL_HEADER_SIZE + 4] ^= 1;
    Bytes wrongMagic = Journal({sound});
    wrongMagic[0] = 'X';
    Bytes wrongVersion = Journal({sound});
    wrongVersion[4] = 201;
    Bytes overlong = Journal({sound});
    Bytes longEntry = OverlongEntry();
    overlong.insert(overlong.end(), longEntry.begin(), longEntry.end());
    // A name that fits the journal, but not the folder's path limit once joined to it.
    const std::string pastLimit(FOLDER_JOURNAL_NAME_SIZE - 1 - target.size() + 1, 'p');

    const struct {
        const char* what;
        Bytes journal;
    } cases[] = {
        {"parent", Journal({sound, {STEP_ADD, "..\\outside\\victim.txt", ""}})},
        {"parent with dots and spaces", Journal({sound, {STEP_ADD, "sub\\.. \\..\\x", ""}})},
        {"backup in the parent", Journal({sound, {STEP_REMOVE, "a.txt", "..\\a.txt.1.0.old"}})},
        {"absolute", Journal({sound, {STEP_ADD, outside + "victim.txt", ""}})},
        {"rooted", Journal({sound, {STEP_ADD, "\\victim.txt", ""}})},
        {"stream", Journal({sound, {STEP_ADD, "a.txt:x", ""}})},
        {"backup of another kind", Journal({{STEP_UPDATE, "a.txt", "a.txt.bak"}})},
        {"add with a backup", Journal({{STEP_ADD, "a.txt", "a.txt.1.0.old"}})},
        {"update without a backup", Journal({{STEP_UPDATE, "a.txt", ""}})},
        {"unknown step", Journal({sound, {(JournalStep)9, "a.txt", ""}, sound})},
        {"past the path limit", Journal({sound, {STEP_ADD, pastLimit, ""}})},
        {"name longer than any", overlong},
        {"damaged entry before another", corruptMiddle},
        {"magic", wrongMagic},
        {"version", wrongVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.Clear();
        Place(c.journal);
        TreeSnapshot before = SnapshotTree(parent.path());
        EXPECT_EQ(Undo(), ERR_OLD_READ);
        EXPECT_EQ(DescribeDifference(before, SnapshotTree(parent.path())), "");
        EXPECT_EQ(recorder.Texts(EV_RECOVERY_FAILED), std::vector<std::string>{target + FOLDER_JOURNAL_NAME});
        EXPECT_EQ(recorder.Count(EV_RECOVERING_FILE), 0u);
        ASSERT_TRUE(DeleteFileA((target + FOLDER_JOURNAL_NAME).c_str()));
    }
}

// Files the journal names that are not there (the step never came, or was undone already) are
// passed over; what is there is put back.
TEST_F(InterruptedRunJournal, NamesOfFilesThatAreNotThereArePassedOver)
{
    Place(Journal({{STEP_UPDATE, "gone.txt", "gone.txt.1.0.old"},
                   {STEP_ADD, "never.txt", ""},
                   {STEP_REMOVE, "sub\\x.txt", "sub\\x.txt.1.0.old"},
                   {STEP_UPDATE, "a.txt", "a.txt.1.0.old"}}));
    EXPECT_EQ(Undo(), RESULT_OK);
    EXPECT_EQ(ReadFileBytes(target + "a.txt"), MakeBytes("old a"));
    EXPECT_FALSE(PathExists(target + "a.txt.1.0.old"));
    EXPECT_FALSE(PathExists(target + FOLDER_JOURNAL_NAME));
    EXPECT_EQ(recorder.Texts(EV_RECOVERING_FILE),
              (std::vector<std::string>{target + "a.txt", target + "sub\\x.txt", target + "never.txt",
                                        target + "gone.txt"}));
    EXPECT_EQ(recorder.Count(EV_RECOVERY_BEGIN), 1u);
    EXPECT_EQ(recorder.Count(EV_RECOVERY_END), 1u);
}

// Added where a folder stands: the folder is not the run's and stays.
TEST_F(InterruptedRunJournal, FolderAtAnAddedPathStays)
{
    CreateDirectoryA((target + "dir").c_str(), nullptr);
    Place(Journal({{STEP_ADD, "dir", ""}}));
    EXPECT_EQ(Undo(), RESULT_OK);
    EXPECT_TRUE(PathExists(target + "dir"));
}

// A torn last append (its check fails, nothing after it) is a step not taken.
TEST_F(InterruptedRunJournal, TornLastEntryIsAStepNotTaken)
{
    Bytes journal = Journal({{STEP_UPDATE, "a.txt", "a.txt.1.0.old"}, {STEP_ADD, "b.txt", ""}});
    journal[journal.size() - 3] ^= 0x40;
    WriteFileText(target + "b.txt", "not written by the run");
    Place(journal);
    EXPECT_EQ(Undo(), RESULT_OK);
    EXPECT_EQ(ReadFileBytes(target + "a.txt"), MakeBytes("old a"));
    EXPECT_TRUE(PathExists(target + "b.txt"));
}

// A run that took its last step, or none, leaves nothing to undo; its journal just goes.
TEST_F(InterruptedRunJournal, CompleteOrEmptyRunUndoesNothing)
{
    for (const Bytes& journal : {Journal({{STEP_UPDATE, "a.txt", "a.txt.1.0.old"}, {STEP_DONE, "", ""}}),
                                 Journal({}), Bytes(MakeBytes("ZEV"))}) {
        Place(journal);
        TreeSnapshot before = SnapshotTree(target);
        before.erase(FOLDER_JOURNAL_NAME);
        EXPECT_EQ(Undo(), RESULT_OK);
        EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
    }
    EXPECT_TRUE(recorder.events().empty());
}

// A journal another updater holds open is a run still going on: it is not touched.
TEST_F(InterruptedRunJournal, JournalInUseIsLeftAlone)
{
    FolderJournal live;
    ASSERT_TRUE(CreateFolderJournal(&live, &folder));
    ASSERT_TRUE(AppendJournalStep(&live, STEP_UPDATE, "a.txt", "a.txt.1.0.old"));
    EXPECT_EQ(Undo(), ERR_OLD_OPEN);
    EXPECT_EQ(ReadFileBytes(target + "a.txt"), MakeBytes("new a"));
    CloseFolderJournal(&live);
    DWORD attributes = GetFileAttributesA((target + FOLDER_JOURNAL_NAME).c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(Undo(), RESULT_OK);
    EXPECT_EQ(ReadFileBytes(target + "a.txt"), MakeBytes("old a"));
}

TEST(FolderJournalWriter, FolderThatCannotTakeItIsReported)
{
    TempFolder parent;
    FolderJournal journal;
    const std::string missing = parent / "missing\\";
    const FolderPath folder = {missing.c_str(), nullptr};
    EXPECT_FALSE(CreateFolderJournal(&journal, &folder));
    EXPECT_NE(journal.systemError, 0u);
    EXPECT_EQ(journal.file, INVALID_HANDLE_VALUE);
}

}  // namespace

// A folder whose name 932 cannot write is reached by its own name; the events name its files as
// the log shows them.
TEST(InterruptedRunInAnyFolder, UndoneInAFolderThat932CannotName)
{
    TempFolder parent;
    const std::string plain = parent / "plain\\";
    ASSERT_TRUE(CreateDirectoryA(plain.c_str(), nullptr));
    WriteFileText(plain + "a.txt", "new a");
    WriteFileText(plain + "a.txt.1.0.old", "old a");
    WriteFileText(plain + "added.txt", "added");
    WriteFileBytes(plain + FOLDER_JOURNAL_NAME,
                   Journal({{STEP_UPDATE, "a.txt", "a.txt.1.0.old"}, {STEP_ADD, "added.txt", ""}}));
    const std::wstring plainFolder = WideOf(parent / "plain");
    const std::wstring korean = WideOf(parent.path()) + L"한국어";
    ASSERT_TRUE(MoveFileW(plainFolder.c_str(), korean.c_str()));
    const std::wstring wide = korean + L"\\";
    static char shown[PATH_TEXT_SIZE];
    ASSERT_TRUE(MakeShownFolder(wide.c_str(), shown));
    const FolderPath folder = {shown, wide.c_str()};
    EventRecorder recorder;
    DWORD systemError = 0;
    EXPECT_EQ(UndoInterruptedRun(&folder, recorder.sink(), &systemError), RESULT_OK);
    ASSERT_TRUE(MoveFileW(korean.c_str(), plainFolder.c_str()));

    EXPECT_EQ(ReadFileBytes(plain + "a.txt"), MakeBytes("old a"));
    for (const char* gone : {"a.txt.1.0.old", "added.txt", FOLDER_JOURNAL_NAME})
        EXPECT_EQ(GetFileAttributesA((plain + gone).c_str()), INVALID_FILE_ATTRIBUTES) << gone;
    const std::string shownFolder = parent.path() + "???\\";
    EXPECT_EQ(recorder.Texts(EV_RECOVERING_FILE),
              (std::vector<std::string>{shownFolder + "added.txt", shownFolder + "a.txt"}));
}
