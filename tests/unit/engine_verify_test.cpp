// Old-file verification: both modes on real files, events and their order, the first failure
// stopping the check, cancel points, and path limits.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "engine/old_file_verifier.h"
#include "support/file_io.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

// 2004-02-29 12:34:56.7890123 UTC.
const uint64_t kTime = 127223240967890123ull;

// Builds deterministic contents from the index alone, so the same size always gives the same bytes
// and the same digest.
Bytes Pattern(size_t size)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(i * 31 + i / 509);
    return out;
}

class VerifyTest : public ::testing::Test {
protected:
    // Entry names are joined onto the target folder, so pointing it at the temporary folder makes
    // every entry refer to a file under it.
    void SetUp() override
    {
        InitAppState(&app);
        lstrcpyA(app.targetFolder, folder.path().c_str());
        updates = PtrListCreate(PTR_LIST_STEP);
        deletes = PtrListCreate(PTR_LIST_STEP);
    }
    void TearDown() override
    {
        PtrListDestroy(updates);
        PtrListDestroy(deletes);
        DestroyAppState(&app);
    }

    // The entry lives in the fixture's deque, which keeps element addresses unchanged as more are
    // added, so the pointer appended to the list stays valid until entries is cleared.
    void Add(PtrList* list, const std::string& name, const zev::Digest& fingerprint)
    {
        FileEntry& entry = entries.emplace_back();
        // Zeroing first leaves every byte after the name's terminator, and every field not set
        // here, at 0.
        ZeroMemory(&entry, sizeof(entry));
        // lstrcpynA cuts the name to fit the field, terminator included.
        lstrcpynA(entry.name, name.c_str(), sizeof(entry.name));
        memcpy(entry.fingerprint, fingerprint.data(), FINGERPRINT_SIZE);
        PtrListAppend(list, &entry);
    }

    // A file on disk with the test's fixed last-write time; returns its MD5.
    zev::Digest Put(const std::string& name, const Bytes& contents)
    {
        WriteFileBytes(folder / name, contents);
        SetLastWriteTime(folder / name, kTime);
        return zev::Md5Of(contents);
    }

    // Clears the recorder so that each call's events can be counted alone, and builds a fresh
    // context per call.
    ResultCode Verify(BYTE mode)
    {
        recorder.Clear();
        UpdateContext context = MakeUpdateContext(&app, &recorder);
        ResultCode result = VerifyOldFiles(&context, updates, deletes, mode);
        // The context is local, so its system error is copied out for the test to read after the
        // call.
        systemError = context.systemError;
        return result;
    }

    // Calls ComputeFingerprint directly on one full path, outside any entry list.
    ResultCode Fingerprint(const std::string& path, BYTE* computed, BYTE mode)
    {
        UpdateContext context = MakeUpdateContext(&app, &recorder);
        FilePath file;
        // An empty folder leaves the given full path as the joined file path.
        FolderPath none = {"", nullptr};
        // A path that cannot be joined gives ERR_OLD_MISSING, the same result Verify gives for a
        // path that does not fit.
        if (!JoinFilePath(&file, &none, path.c_str())) return ERR_OLD_MISSING;
        return ComputeFingerprint(&context, &file, computed, mode);
    }

    TempFolder folder;
    AppState app;
    EventRecorder recorder;
    PtrList* updates = nullptr;
    PtrList* deletes = nullptr;
    // A deque, not a vector: emplace_back on a deque leaves existing elements where they are,
    // which the raw pointers in the lists rely on.
    std::deque<FileEntry> entries;
    DWORD systemError = 0;  // of the last Verify
};

TEST_F(VerifyTest, EmptyOrMissingListsSendOnlyTheBeginEvent)
{
    struct Case { BYTE mode; UINT begin; };
    // Any mode other than VERIFY_MD5, 7 included, is expected to send the date-and-size begin
    // event.
    for (const Case& c : {Case{VERIFY_MD5, EV_VERIFY_MD5_BEGIN}, Case{VERIFY_DATE_SIZE, EV_VERIFY_DATE_BEGIN},
                          Case{7, EV_VERIFY_DATE_BEGIN}}) {
        SCOPED_TRACE(int(c.mode));
        EXPECT_EQ(Verify(c.mode), RESULT_OK);
        ASSERT_EQ(recorder.events().size(), 1u);
        EXPECT_EQ(recorder.events()[0].code, c.begin);
        // The begin event carries 0 as its value here.
        EXPECT_EQ(recorder.events()[0].value, 0);
    }
    // A list without items is empty, and so is no list at all.
    PtrList noArray = {PTR_LIST_STEP, 0, 0, nullptr};
    recorder.Clear();
    UpdateContext context = MakeUpdateContext(&app, &recorder);
    // A null deletes list is taken as empty too.
    EXPECT_EQ(VerifyOldFiles(&context, &noArray, nullptr, VERIFY_MD5), RESULT_OK);
    EXPECT_EQ(recorder.events().size(), 1u);
}

TEST_F(VerifyTest, Md5ModeMatchesWholeContentsInEveryPieceLayout)
{
    // Empty, exactly one piece, one piece and one byte, several pieces; in a subfolder too.
    CreateDirectoryA((folder / "sub").c_str(), nullptr);
    // Entries mix both lists: updates are checked first, then deletes, which is the order the
    // per-file events show.
    Add(updates, "empty.bin", Put("empty.bin", {}));
    Add(updates, "one.bin", Put("one.bin", Pattern(512)));
    Add(updates, "sub\\two.bin", Put("sub\\two.bin", Pattern(513)));
    // 5000 bytes span ten pieces of 512: nine full and one of 392.
    Add(deletes, "many.bin", Put("many.bin", Pattern(5000)));
    EXPECT_EQ(Verify(VERIFY_MD5), RESULT_OK);
    EXPECT_EQ(recorder.Count(EV_VERIFY_MD5_BEGIN), 1u);
    EXPECT_EQ(recorder.Texts(EV_VERIFY_MD5_FILE),
              (std::vector<std::string>{folder / "empty.bin", folder / "one.bin", folder / "sub\\two.bin",
                                        folder / "many.bin"}));
    // Five events: the one begin event plus one per file, and nothing else.
    EXPECT_EQ(recorder.events().size(), 5u);

    // The digest of empty input is the stored value for an empty file.
    BYTE computed[FINGERPRINT_SIZE];
    ASSERT_EQ(Fingerprint(folder / "empty.bin", computed, VERIFY_MD5), RESULT_OK);
    EXPECT_EQ(0, memcmp(computed, zev::Md5Of(Bytes()).data(), FINGERPRINT_SIZE));
}

TEST_F(VerifyTest, DateSizeModeComparesTimeToTheTickAndSize)
{
    const Bytes contents = Pattern(700);
    struct Case {
        const char* name;
        uint64_t storedTime;
        uint32_t storedSize;
        uint32_t fourthWord;
        Bytes onDisk;
        ResultCode result;
    };
    Bytes changed = contents;
    // Flipping one byte changes the contents but not the size, and Put sets the same time again,
    // so date-and-size mode cannot notice it.
    changed[100] ^= 0xFF;
    const Case cases[] = {
        {"same", kTime, 700, 0, contents, RESULT_OK},
        {"contents changed, time and size kept", kTime, 700, 0, changed, RESULT_OK},
        {"time 100 ns later", kTime + 1, 700, 0, contents, ERR_OLD_DATE_SIZE_MISMATCH},
        {"time 100 ns earlier", kTime - 1, 700, 0, contents, ERR_OLD_DATE_SIZE_MISMATCH},
        {"size differs", kTime, 701, 0, contents, ERR_OLD_DATE_SIZE_MISMATCH},
        {"fourth word not 0", kTime, 700, 1, contents, ERR_OLD_DATE_SIZE_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zev::Digest stored = zev::DateSizeFingerprint(c.storedTime, c.storedSize);
        // Bytes 12 to 15 of the stored value form the fourth word, which must be 0 for a match.
        memcpy(stored.data() + 12, &c.fourthWord, 4);
        entries.clear();
        // Each case starts from a list with one entry only.
        PtrListDestroy(updates);
        updates = PtrListCreate(PTR_LIST_STEP);
        Put("file.bin", c.onDisk);
        Add(updates, "file.bin", stored);
        // A mismatch still sends its per-file event first, and the begin event just once.
        EXPECT_EQ(Verify(VERIFY_DATE_SIZE), c.result);
        EXPECT_EQ(recorder.Texts(EV_VERIFY_DATE_FILE), std::vector<std::string>{folder / "file.bin"});
        EXPECT_EQ(recorder.Count(EV_VERIFY_DATE_BEGIN), 1u);
    }
}

TEST_F(VerifyTest, FirstFailureStopsTheCheck)
{
    const zev::Digest good = Put("good.bin", MakeBytes("good"));
    // bad.bin exists but the digest stored for it is of other contents, so only the contents case
    // fails on comparison.
    Put("bad.bin", MakeBytes("bad"));
    const zev::Digest wrong = zev::Md5Of(std::string("something else"));
    struct Case {
        const char* name;
        const char* failing;        // name of the failing update entry
        zev::Digest fingerprint;
        ResultCode result;
    };
    const Case cases[] = {
        {"contents differ", "bad.bin", wrong, ERR_OLD_MD5_MISMATCH},
        // The per-file event comes before the existence test.
        {"missing", "absent.bin", wrong, ERR_OLD_MISSING},
        {"a folder", "folder", wrong, ERR_OLD_OPEN},
    };
    // A folder of that name exists, so the check gets past the existence test and fails on opening
    // it.
    CreateDirectoryA((folder / "folder").c_str(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        PtrListDestroy(updates);
        PtrListDestroy(deletes);
        updates = PtrListCreate(PTR_LIST_STEP);
        deletes = PtrListCreate(PTR_LIST_STEP);
        Add(updates, "good.bin", good);
        Add(updates, c.failing, c.fingerprint);
        Add(updates, "good.bin", wrong);    // would fail too, but is never looked at
        // A missing delete entry would fail too, but it is never reached because update entries
        // come first.
        Add(deletes, "absent2.bin", wrong);
        EXPECT_EQ(Verify(VERIFY_MD5), c.result);
        // Only the good file and the failing one are announced: nothing after the first failure.
        EXPECT_EQ(recorder.Texts(EV_VERIFY_MD5_FILE),
                  (std::vector<std::string>{folder / "good.bin", folder / c.failing}));
    }

    // A missing file leaves a zero fingerprint behind.
    BYTE computed[FINGERPRINT_SIZE];
    // Filling with 0xAA first shows that the zeros below were written by ComputeFingerprint.
    memset(computed, 0xAA, sizeof(computed));
    EXPECT_EQ(Fingerprint(folder / "absent.bin", computed, VERIFY_DATE_SIZE), ERR_OLD_MISSING);
    EXPECT_EQ(recorder.Texts(EV_VERIFY_DATE_FILE), std::vector<std::string>{folder / "absent.bin"});
    for (BYTE b : computed) EXPECT_EQ(b, 0);
}

TEST_F(VerifyTest, DeleteEntriesAreCheckedAfterUpdateEntries)
{
    const zev::Digest a = Put("a.bin", MakeBytes("a"));
    Add(updates, "a.bin", a);
    Add(deletes, "gone.bin", a);
    EXPECT_EQ(Verify(VERIFY_MD5), ERR_OLD_MISSING);
    EXPECT_EQ(recorder.Texts(EV_VERIFY_MD5_FILE), (std::vector<std::string>{folder / "a.bin", folder / "gone.bin"}));
}

TEST_F(VerifyTest, FileOpenElsewhereCannotBeOpened)
{
    for (BYTE mode : {BYTE(VERIFY_MD5), BYTE(VERIFY_DATE_SIZE)}) {
        SCOPED_TRACE(int(mode));
        // The file is written again on each pass, so each mode starts from the same four bytes.
        const zev::Digest digest = Put("busy.bin", MakeBytes("busy"));
        // Even a handle that shares everything keeps a file that is opened without sharing out.
        ScopedHandle other(CreateFileA((folder / "busy.bin").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
        ASSERT_TRUE(other.IsValid());
        entries.clear();
        PtrListDestroy(updates);
        updates = PtrListCreate(PTR_LIST_STEP);
        // 4 is the size of "busy", so the stored value would match once the file can be opened.
        Add(updates, "busy.bin", mode == VERIFY_MD5 ? digest : zev::DateSizeFingerprint(kTime, 4));
        EXPECT_EQ(Verify(mode), ERR_OLD_OPEN);
        // The context's system error is the one reported by the failed open.
        EXPECT_EQ(systemError, (DWORD)ERROR_SHARING_VIOLATION);
        other.Close();
        // Once the other handle is closed the same check passes, so the failure came from that
        // handle alone.
        EXPECT_EQ(Verify(mode), RESULT_OK);
    }
}

TEST_F(VerifyTest, CancelIsSeenBeforeEachFileAndBeforeTheFirstPiece)
{
    // A large file whose stored digest is wrong: cancelled, it must not be reported as a mismatch.
    Put("big.bin", Pattern(512 * 64 + 17));
    const zev::Digest small = Put("small.bin", MakeBytes("small"));
    Add(updates, "small.bin", small);
    Add(updates, "big.bin", zev::Md5Of(std::string("not it")));
    Add(deletes, "small.bin", small);
    // Cancel is requested when the second per-file event is recorded, the one for big.bin, so it
    // must be seen before its first piece is read.
    recorder.CancelOn(EV_VERIFY_MD5_FILE, 2);
    EXPECT_EQ(Verify(VERIFY_MD5), RESULT_CANCELLED);
    EXPECT_EQ(recorder.Count(EV_VERIFY_MD5_FILE), 2u);

    // Between files, in date-and-size mode, which reads no contents.
    recorder.SetCancel(0);
    entries.clear();
    PtrListDestroy(updates);
    updates = PtrListCreate(PTR_LIST_STEP);
    Add(updates, "small.bin", zev::DateSizeFingerprint(kTime, 5));
    // An empty stored value would fail for big.bin, but cancel at small.bin's event must stop the
    // check before big.bin is looked at.
    Add(updates, "big.bin", {});
    recorder.CancelOn(EV_VERIFY_DATE_FILE, 1);
    EXPECT_EQ(Verify(VERIFY_DATE_SIZE), RESULT_CANCELLED);
    EXPECT_EQ(recorder.Count(EV_VERIFY_DATE_FILE), 1u);

    // Already requested: not a single file is looked at.
    recorder.Clear();
    recorder.SetCancel(1);
    EXPECT_EQ(Verify(VERIFY_MD5), RESULT_CANCELLED);
    EXPECT_EQ(recorder.Count(EV_VERIFY_MD5_FILE), 0u);
}

TEST_F(VerifyTest, JoinedPathAtTheLimitIsUsedAndLongerIsRefused)
{
    // For example, a 40-byte folder path leaves room for a 219-byte name, and the joined path is
    // 259 bytes plus its terminator.
    const size_t room = ZEV_MAX_PATH - 1 - folder.path().size();  // name length giving 259 bytes
    const std::string atLimit(room, 'n');
    Add(updates, atLimit, {});
    // The joined path fits and is announced, and the file does not exist.
    EXPECT_EQ(Verify(VERIFY_MD5), ERR_OLD_MISSING);
    ASSERT_EQ(recorder.Texts(EV_VERIFY_MD5_FILE), std::vector<std::string>{folder / atLimit});
    EXPECT_EQ(recorder.Texts(EV_VERIFY_MD5_FILE)[0].size(), ZEV_MAX_PATH - 1);

    // One byte more does not fit the path buffer: refused without a file event.
    entries.clear();
    PtrListDestroy(updates);
    updates = PtrListCreate(PTR_LIST_STEP);
    // 260 bytes plus a terminator no longer fit, so joining fails before the per-file event.
    Add(updates, atLimit + "n", {});
    EXPECT_EQ(Verify(VERIFY_MD5), ERR_OLD_MISSING);
    EXPECT_EQ(recorder.Count(EV_VERIFY_MD5_FILE), 0u);

    // Likewise with a target folder that alone fills the buffer.
    entries.clear();
    PtrListDestroy(updates);
    updates = PtrListCreate(PTR_LIST_STEP);
    // 258 letters and a separator give a 259-byte folder, so even the one-letter name "a" makes
    // the path too long, in date-and-size mode as well.
    std::string longFolder(ZEV_MAX_PATH - 2, 'f');
    longFolder += '\\';
    lstrcpyA(app.targetFolder, longFolder.c_str());
    Add(updates, "a", {});
    EXPECT_EQ(Verify(VERIFY_DATE_SIZE), ERR_OLD_MISSING);
    EXPECT_EQ(recorder.Count(EV_VERIFY_DATE_FILE), 0u);
}

// Computed values must match what the stored entries hold: the MD5 of the contents, or the
// date-and-size layout.
TEST_F(VerifyTest, ComputedFingerprintsHaveTheStoredLayout)
{
    const Bytes contents = Pattern(1234);
    const zev::Digest md5 = Put("f.bin", contents);
    BYTE computed[FINGERPRINT_SIZE];
    ASSERT_EQ(Fingerprint(folder / "f.bin", computed, VERIFY_MD5), RESULT_OK);
    EXPECT_EQ(0, memcmp(computed, md5.data(), FINGERPRINT_SIZE));
    ASSERT_EQ(Fingerprint(folder / "f.bin", computed, VERIFY_DATE_SIZE), RESULT_OK);
    // 1234 is the file's size, and the time is the one Put set.
    EXPECT_EQ(0, memcmp(computed, zev::DateSizeFingerprint(kTime, 1234).data(), FINGERPRINT_SIZE));
}

}  // namespace
