// The package reader over real package files: digest check, header, launch block, entry tables
// and every way a package can fail to be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "authoring/lib/little_endian.h"
#include "package/package_reader.h"
#include "support/file_io.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;
using zev::PackageDefinition;
using zev::PutU32At;

namespace {

// A package of format version 109 with empty strings, no password and FOLDER_ASK has its
// verification mode at this offset, followed by the three counts and the first entry.
const size_t kMinimalModeOffset = 4 + 2 + 4 + 1 + 1;
const size_t kMinimalCountsOffset = kMinimalModeOffset + 1;

size_t Find(const Bytes& bytes, const std::string& text)
{
    auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    if (it == bytes.end()) throw std::runtime_error("not in package: " + text);
    return size_t(it - bytes.begin());
}

// Cuts the body to `length` bytes and appends a fresh digest, so that the cut passes the digest
// check and only the field readers meet it.
Bytes SealedBody(const Bytes& package, size_t length)
{
    Bytes cut(package.begin(), package.begin() + length);
    cut.resize(length + PACKAGE_DIGEST_SIZE);
    zev::ResealPackage(cut);
    return cut;
}

size_t BodySize(const Bytes& package) { return package.size() - PACKAGE_DIGEST_SIZE; }

DWORD Position(HANDLE file)
{
    DWORD position = 0;
    EXPECT_TRUE(GetPosition(file, &position));
    return position;
}

zev::Digest DigestOf(uint8_t first)
{
    zev::Digest digest;
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = uint8_t(first + i);
    return digest;
}

PackageDefinition MinimalPackage()
{
    PackageDefinition definition;
    definition.formatVersion = 109;
    return definition;
}

// Every optional part present: password, registry source, window check, launch program,
// documents, and entries of all three kinds.
PackageDefinition RichPackage()
{
    PackageDefinition definition;
    definition.title = "テスト製品";
    definition.oldVersion = "1.0";
    definition.newVersion = "2.0";
    definition.copyright = "(C) 2001 テスト";
    definition.passwordFlag = 1;
    definition.passwordDigest = DigestOf(0xA0);
    definition.folder.kind = FOLDER_REGISTRY;
    definition.folder.index = REGISTRY_ROOT_LOCAL_MACHINE;
    definition.folder.path = "Software\\Test";
    definition.folder.section = "InstallDir";
    definition.runCheck.kind = RUNCHECK_WINDOW;
    definition.runCheck.windowTitle = "Test";
    definition.runCheck.windowClass = "TestClass";
    definition.runCheck.wait = 1;
    definition.launchProgram = "bin\\run.exe";
    definition.documentBefore = "before\r\nthe update";
    definition.documentAfter = "after";
    definition.verificationMode = VERIFY_DATE_SIZE;
    definition.updates.push_back({"app.exe", DigestOf(0x10), 0x01C0000011112222ull, MakeBytes("record-one")});
    definition.updates.push_back({"sub\\データ.dat", DigestOf(0x20), 0x01C0000033334444ull, MakeBytes("rec2")});
    definition.adds.push_back({"new.txt", 0x01C0000055556666ull, MakeBytes("new file bytes")});
    definition.deletes.push_back({"old.dll", DigestOf(0x30)});
    return definition;
}

// The folder-source and running-check blocks belong to other parts of the program; the tests
// step over them with the reader's own field readers.
ResultCode SkipStrings(HANDLE package, int count)
{
    char text[256];
    for (int i = 0; i < count; ++i) {
        ResultCode result = ReadPackageString(package, text);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

ResultCode SkipFolderSource(HANDLE package)
{
    BYTE kind, index;
    ResultCode result = ReadPackageByte(package, &kind);
    if (result != RESULT_OK || kind == FOLDER_ASK || kind > FOLDER_FIXED) return result;
    result = ReadPackageByte(package, &index);
    if (result != RESULT_OK) return result;
    return SkipStrings(package, kind == FOLDER_REGISTRY ? 2 : kind == FOLDER_INI ? 3 : 1);
}

ResultCode SkipRunCheck(HANDLE package)
{
    BYTE kind, wait;
    ResultCode result = ReadPackageByte(package, &kind);
    if (result != RESULT_OK || (kind != RUNCHECK_WINDOW && kind != RUNCHECK_PROCESS)) return result;
    result = SkipStrings(package, kind == RUNCHECK_WINDOW ? 2 : 1);
    return result == RESULT_OK ? ReadPackageByte(package, &wait) : result;
}

FileEntry* EntryAt(PtrList* list, int index) { return (FileEntry*)PtrListGet(list, index); }

uint64_t TimeOf(const FileEntry* entry)
{
    return (uint64_t(entry->lastWriteTime.dwHighDateTime) << 32) | entry->lastWriteTime.dwLowDateTime;
}

bool SameDigest(const BYTE* bytes, const zev::Digest& digest) { return memcmp(bytes, digest.data(), 16) == 0; }

bool IsZero(const void* data, size_t size)
{
    const BYTE* bytes = (const BYTE*)data;
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

class PackageReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitAppState(&app);
        app.dialog = recorder.window();
        header = PackageHeader{};
        for (PtrList*& list : lists) list = PtrListCreate(PTR_LIST_STEP);
    }

    void TearDown() override
    {
        for (PtrList* list : lists) PtrListDestroy(list);
        DestroyAppState(&app);
    }

    HANDLE Open(const Bytes& package)
    {
        file.reset();
        file.reset(new PackageFile(temp / "update.exe", package));
        return file->Open();
    }

    // The reader's operations in the order the worker calls them.
    ResultCode ReadAll(const Bytes& package)
    {
        HANDLE handle = Open(package);
        return ReadAll(handle, CheckPackageIntegrity(handle, file->packageSize(), &app));
    }

    ResultCode ReadAll(HANDLE handle, ResultCode result)
    {
        if (result == RESULT_OK) result = ReadPackageHeader(handle, &app, &header);
        if (result == RESULT_OK) result = SkipFolderSource(handle);
        if (result == RESULT_OK && header.formatVersion >= PACKAGE_LAUNCH_VERSION) {
            result = SkipRunCheck(handle);
            if (result == RESULT_OK) result = ReadLaunchBlock(handle, &app, &header);
        }
        if (result == RESULT_OK) result = ReadEntryTables(handle, &app, &header, updates(), adds(), deletes());
        return result;
    }

    ResultCode ReadAll(const PackageDefinition& definition) { return ReadAll(zev::WritePackage(definition)); }

    // Positions a fresh handle right before the tables of a minimal package.
    HANDLE OpenAtTables(const Bytes& package)
    {
        HANDLE handle = Open(package);
        EXPECT_TRUE(SeekAbsolute(handle, PACKAGE_OFFSET + kMinimalModeOffset));
        return handle;
    }

    ResultCode ReadTables(HANDLE handle) { return ReadEntryTables(handle, &app, &header, updates(), adds(), deletes()); }

    int EntryCount() const
    {
        return PtrListCount(lists[0]) + PtrListCount(lists[1]) + PtrListCount(lists[2]);
    }

    PtrList* updates() { return lists[0]; }
    PtrList* adds() { return lists[1]; }
    PtrList* deletes() { return lists[2]; }

    TempFolder temp;
    AppState app;
    EventRecorder recorder;
    std::unique_ptr<PackageFile> file;
    PackageHeader header{};
    PtrList* lists[3] = {};
};

// --- Digest check -------------------------------------------------------------------------

TEST_F(PackageReaderTest, IntegrityCheckAnnouncesItselfAndRestoresThePosition)
{
    PackageDefinition definition = RichPackage();
    definition.adds[0].data = Bytes(5000, 0x5A);  // a body of many pieces and a partial last one
    HANDLE handle = Open(zev::WritePackage(definition));
    EXPECT_EQ(CheckPackageIntegrity(handle, file->packageSize(), &app), RESULT_OK);
    EXPECT_EQ(Position(handle), PACKAGE_OFFSET);
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(recorder.events()[0].code, (UINT)EV_CHECKING_INTEGRITY);
    EXPECT_EQ(recorder.events()[0].value, 0);
}

// Sets the cancel flag from another thread once the reader's file position has passed a mark, as
// the Cancel button would in the middle of the digest. The position is only queried (never set),
// so the watcher cannot disturb the reader.
struct PositionWatcher {
    HANDLE file;
    DWORD mark;
    AppState* app;
    volatile LONG stop;
    DWORD seen;
};

typedef LONG(NTAPI* QueryInformationFileProc)(HANDLE, void*, void*, ULONG, ULONG);

DWORD WINAPI WatchPosition(void* argument)
{
    PositionWatcher* watcher = (PositionWatcher*)argument;
    QueryInformationFileProc query =
        (QueryInformationFileProc)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile");
    const ULONG filePositionInformation = 14;
    while (InterlockedCompareExchange(&watcher->stop, 0, 0) == 0) {
        ULONG_PTR status[2];
        LARGE_INTEGER position;
        if (query(watcher->file, status, &position, sizeof(position), filePositionInformation) == 0 &&
            position.QuadPart >= watcher->mark) {
            watcher->seen = (DWORD)position.QuadPart;
            SetCancelRequested(watcher->app, 1);
            return 0;
        }
    }
    return 0;
}

TEST_F(PackageReaderTest, CancelIsTestedBetweenPiecesOf512Bytes)
{
    PackageDefinition definition = MinimalPackage();
    definition.adds.push_back({"big", 0, Bytes(8u << 20, 0x5A)});
    HANDLE handle = Open(zev::WritePackage(definition));
    PositionWatcher watcher = {handle, PACKAGE_OFFSET + 3000, &app, 0, 0};
    HANDLE thread = CreateThread(nullptr, 0, WatchPosition, &watcher, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ResultCode result = CheckPackageIntegrity(handle, file->packageSize(), &app);
    InterlockedExchange(&watcher.stop, 1);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);

    ASSERT_EQ(result, RESULT_CANCELLED);
    DWORD read = Position(handle) - PACKAGE_OFFSET;
    EXPECT_GE(read, watcher.seen - PACKAGE_OFFSET);
    EXPECT_LT(read, 8u << 20);
    EXPECT_EQ(read % 512, 0u) << read;
}

TEST_F(PackageReaderTest, CancelBeforeTheFirstPieceReadsNothing)
{
    recorder.CancelOn(&app, EV_CHECKING_INTEGRITY);
    HANDLE handle = Open(zev::WritePackage(RichPackage()));
    EXPECT_EQ(CheckPackageIntegrity(handle, file->packageSize(), &app), RESULT_CANCELLED);
    EXPECT_EQ(Position(handle), PACKAGE_OFFSET);
}

TEST_F(PackageReaderTest, EmptyBodyStillTestsTheCancelFlag)
{
    Bytes onlyTrailer(PACKAGE_DIGEST_SIZE, 0);
    zev::ResealPackage(onlyTrailer);
    HANDLE handle = Open(onlyTrailer);
    EXPECT_EQ(CheckPackageIntegrity(handle, file->packageSize(), &app), RESULT_OK);
    SetCancelRequested(&app, 1);
    EXPECT_EQ(CheckPackageIntegrity(handle, file->packageSize(), &app), RESULT_CANCELLED);
}

TEST_F(PackageReaderTest, MissingOrShortPackageFailsToRead)
{
    // The worker passes the file size minus PACKAGE_OFFSET, which wraps for a file without a package.
    struct Case { const char* what; Bytes image; };
    const Case cases[] = {
        {"stub only", Bytes(PACKAGE_OFFSET, 0)},
        {"file shorter than the stub", Bytes(1000, 0)},
        {"package of 1 byte", Bytes(PACKAGE_OFFSET + 1, 0)},
        {"package of 15 bytes", Bytes(PACKAGE_OFFSET + 15, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = temp / "image.exe";
        WriteFileBytes(path, c.image);
        ScopedHandle handle(OpenForRead(path.c_str(), FILE_SHARE_READ));
        ASSERT_TRUE(handle.IsValid());
        ASSERT_TRUE(SeekAbsolute(handle.handle, PACKAGE_OFFSET));
        DWORD packageSize = (DWORD)c.image.size() - PACKAGE_OFFSET;
        EXPECT_EQ(CheckPackageIntegrity(handle.handle, packageSize, &app), ERR_PACKAGE_READ);
    }

    // A trailer that is not there in full: the body is read, the trailer comes up short.
    HANDLE handle = Open(zev::WritePackage(RichPackage()));
    EXPECT_EQ(CheckPackageIntegrity(handle, file->packageSize() + 8, &app), ERR_PACKAGE_READ);
}

TEST_F(PackageReaderTest, AnyChangedOrMissingByteIsTampering)
{
    const Bytes package = zev::WritePackage(RichPackage());
    const size_t body = BodySize(package);
    for (size_t at : {size_t(0), size_t(5), body / 2, body - 1, body, package.size() - 1}) {
        Bytes changed = package;
        changed[at] ^= 0x01;
        HANDLE handle = Open(changed);
        EXPECT_EQ(CheckPackageIntegrity(handle, file->packageSize(), &app), ERR_TAMPERED) << "byte " << at;
    }
    for (size_t cut : {size_t(1), size_t(17), body}) {
        Bytes shorter(package.begin(), package.end() - cut);
        HANDLE handle = Open(shorter);
        EXPECT_EQ(CheckPackageIntegrity(handle, file->packageSize(), &app), ERR_TAMPERED) << "cut " << cut;
    }
}

// --- Header -------------------------------------------------------------------------------

TEST_F(PackageReaderTest, HeaderFailuresHaveTheirOwnCodes)
{
    const Bytes good = zev::WritePackage(MinimalPackage());
    Bytes wrongMagic = good;
    wrongMagic[3] = '_';
    zev::ResealPackage(wrongMagic);
    Bytes lowerMagic = good;
    lowerMagic[0] = 'z';
    zev::ResealPackage(lowerMagic);
    Bytes version111 = good;
    version111[4] = 111;
    zev::ResealPackage(version111);
    Bytes versionMax = good;
    versionMax[4] = versionMax[5] = 0xFF;
    zev::ResealPackage(versionMax);
    Bytes version256 = good;  // 0x0100: the high byte counts
    version256[4] = 0;
    version256[5] = 1;
    zev::ResealPackage(version256);

    // A sealed package always has its trailer behind the body, so the header can come up short
    // only in a file that ends early; these are read without the digest check.
    struct Case { const char* what; Bytes package; ResultCode expected; };
    const Case cases[] = {
        {"no bytes", Bytes(), ERR_PACKAGE_READ},
        {"3 bytes", Bytes(good.begin(), good.begin() + 3), ERR_PACKAGE_READ},
        {"magic only", Bytes(good.begin(), good.begin() + 4), ERR_PACKAGE_READ},
        {"half a version", Bytes(good.begin(), good.begin() + 5), ERR_PACKAGE_READ},
        {"wrong magic", wrongMagic, ERR_NOT_PACKAGE},
        {"lower-case magic", lowerMagic, ERR_NOT_PACKAGE},
        {"version 111", version111, ERR_PACKAGE_VERSION},
        {"version 65535", versionMax, ERR_PACKAGE_VERSION},
        {"version 256", version256, ERR_PACKAGE_VERSION},
    };
    for (const Case& c : cases) {
        HANDLE handle = Open(c.package);
        EXPECT_EQ(ReadPackageHeader(handle, &app, &header), c.expected) << c.what;
    }
    // A wrong magic is found before the version is looked at.
    Bytes both = wrongMagic;
    both[4] = 111;
    EXPECT_EQ(ReadPackageHeader(Open(both), &app, &header), ERR_NOT_PACKAGE);
}

TEST_F(PackageReaderTest, RichPackageIsReadFieldForField)
{
    const PackageDefinition definition = RichPackage();
    const Bytes package = zev::WritePackage(definition);
    ASSERT_EQ(ReadAll(package), RESULT_OK);

    EXPECT_EQ(header.formatVersion, 110);
    EXPECT_STREQ(app.title, definition.title.c_str());
    EXPECT_STREQ(app.oldVersion, "1.0");
    EXPECT_STREQ(app.newVersion, "2.0");
    EXPECT_STREQ(app.copyright, definition.copyright.c_str());
    EXPECT_EQ(header.passwordFlag, 1);
    EXPECT_TRUE(SameDigest(app.passwordDigest, definition.passwordDigest));
    EXPECT_STREQ(app.launchProgram, "bin\\run.exe");
    ASSERT_NE(header.documentBefore, nullptr);
    EXPECT_STREQ(header.documentBefore, "before\r\nthe update");
    ASSERT_NE(header.documentAfter, nullptr);
    EXPECT_STREQ(header.documentAfter, "after");
    EXPECT_EQ(header.verificationMode, VERIFY_DATE_SIZE);
    EXPECT_EQ(header.updateCount, 2u);
    EXPECT_EQ(header.addCount, 1u);
    EXPECT_EQ(header.deleteCount, 1u);

    ASSERT_EQ(PtrListCount(updates()), 2);
    for (int i = 0; i < 2; ++i) {
        const FileEntry* entry = EntryAt(updates(), i);
        const zev::UpdateEntry& expected = definition.updates[i];
        EXPECT_STREQ(entry->name, expected.name.c_str());
        EXPECT_TRUE(SameDigest(entry->fingerprint, expected.fingerprint));
        EXPECT_EQ(TimeOf(entry), expected.lastWriteTime);
        ASSERT_EQ(entry->dataSize, expected.record.size());
        // The offset counts from the package's first byte.
        EXPECT_TRUE(std::equal(expected.record.begin(), expected.record.end(), package.begin() + entry->dataOffset));
    }
    ASSERT_EQ(PtrListCount(adds()), 1);
    const FileEntry* added = EntryAt(adds(), 0);
    EXPECT_STREQ(added->name, "new.txt");
    EXPECT_TRUE(IsZero(added->fingerprint, sizeof(added->fingerprint)));
    EXPECT_EQ(TimeOf(added), definition.adds[0].lastWriteTime);
    ASSERT_EQ(added->dataSize, definition.adds[0].data.size());
    EXPECT_EQ(Find(package, "new file bytes"), added->dataOffset);
    ASSERT_EQ(PtrListCount(deletes()), 1);
    const FileEntry* deleted = EntryAt(deletes(), 0);
    EXPECT_STREQ(deleted->name, "old.dll");
    EXPECT_TRUE(SameDigest(deleted->fingerprint, definition.deletes[0].fingerprint));
    EXPECT_TRUE(IsZero(&deleted->lastWriteTime, 16));  // time, offset and size
}

TEST_F(PackageReaderTest, FormatVersionsDecideWhichBlocksExist)
{
    for (uint16_t version : {0, 1, 109, 110}) {
        PackageDefinition definition = RichPackage();
        definition.formatVersion = version;
        TearDown();
        SetUp();
        ASSERT_EQ(ReadAll(definition), RESULT_OK) << "version " << version;
        EXPECT_EQ(header.formatVersion, version);
        EXPECT_EQ(header.verificationMode, VERIFY_DATE_SIZE) << "version " << version;
        ASSERT_EQ(EntryCount(), 4) << "version " << version;
        EXPECT_STREQ(EntryAt(deletes(), 0)->name, "old.dll");
        if (version >= 110) {
            EXPECT_STREQ(app.launchProgram, "bin\\run.exe");
            EXPECT_NE(header.documentBefore, nullptr);
        } else {
            EXPECT_STREQ(app.launchProgram, "");
            EXPECT_EQ(header.documentBefore, nullptr);
            EXPECT_EQ(header.documentAfter, nullptr);
        }
    }
}

TEST_F(PackageReaderTest, OnlyPasswordFlagOneCarriesADigest)
{
    for (uint8_t flag : {0, 1, 2, 255}) {
        PackageDefinition definition = RichPackage();
        definition.passwordFlag = flag;
        TearDown();
        SetUp();
        // The fields behind the flag are read in step only when the digest is skipped for flags other than 1.
        ASSERT_EQ(ReadAll(definition), RESULT_OK) << "flag " << int(flag);
        EXPECT_EQ(header.passwordFlag, flag);
        if (flag == 1) EXPECT_TRUE(SameDigest(app.passwordDigest, definition.passwordDigest));
        else EXPECT_TRUE(IsZero(app.passwordDigest, sizeof(app.passwordDigest))) << "flag " << int(flag);
        EXPECT_STREQ(app.launchProgram, "bin\\run.exe");
        EXPECT_EQ(EntryCount(), 4);
    }
}

TEST_F(PackageReaderTest, EmptyTextsGetDefaultsButCopyrightStaysEmpty)
{
    PackageDefinition definition = MinimalPackage();
    HANDLE handle = Open(zev::WritePackage(definition));
    ASSERT_EQ(ReadPackageHeader(handle, &app, &header), RESULT_OK);
    EXPECT_STREQ(app.title, "No Title");
    EXPECT_STREQ(app.oldVersion, "Old Version");
    EXPECT_STREQ(app.newVersion, "New Version");
    EXPECT_STREQ(app.copyright, "");

    definition.title = "T";
    definition.newVersion = "N";
    handle = Open(zev::WritePackage(definition));
    ASSERT_EQ(ReadPackageHeader(handle, &app, &header), RESULT_OK);
    EXPECT_STREQ(app.title, "T");
    EXPECT_STREQ(app.oldVersion, "Old Version");
    EXPECT_STREQ(app.newVersion, "N");
}

TEST_F(PackageReaderTest, LongestStringIsTerminatedInItsLastByte)
{
    PackageDefinition definition = MinimalPackage();
    definition.title = std::string(255, 'T');
    definition.copyright = std::string(254, 'c') + "\x82";  // a lone lead byte is stored as it is
    HANDLE handle = Open(zev::WritePackage(definition));
    memset(app.title, 'x', sizeof(app.title));
    ASSERT_EQ(ReadPackageHeader(handle, &app, &header), RESULT_OK);
    EXPECT_EQ(strlen(app.title), 255u);
    EXPECT_EQ(app.title[255], '\0');
    EXPECT_EQ(std::string(app.copyright), definition.copyright);

    // Straight into a buffer of exactly 256 bytes: nothing is written behind it.
    Bytes one = {3, 'a', 'b', 'c', 255};
    one.insert(one.end(), 255, 'L');
    WriteFileBytes(temp / "strings.bin", one);
    ScopedHandle strings(OpenForRead((temp / "strings.bin").c_str(), 0));
    char buffer[257];
    memset(buffer, '#', sizeof(buffer));
    ASSERT_EQ(ReadPackageString(strings.handle, buffer), RESULT_OK);
    EXPECT_STREQ(buffer, "abc");
    ASSERT_EQ(ReadPackageString(strings.handle, buffer), RESULT_OK);
    EXPECT_EQ(strlen(buffer), 255u);
    EXPECT_EQ(buffer[256], '#');
}

// --- Launch block -------------------------------------------------------------------------

TEST_F(PackageReaderTest, EmptyDocumentsAllocateNothing)
{
    PackageDefinition definition = RichPackage();
    definition.launchProgram.clear();
    definition.documentBefore.clear();
    definition.documentAfter.clear();
    ASSERT_EQ(ReadAll(definition), RESULT_OK);
    EXPECT_STREQ(app.launchProgram, "");
    EXPECT_EQ(header.documentBefore, nullptr);
    EXPECT_EQ(header.documentAfter, nullptr);

    definition.documentAfter = "only after";
    TearDown();
    SetUp();
    ASSERT_EQ(ReadAll(definition), RESULT_OK);
    EXPECT_EQ(header.documentBefore, nullptr);
    ASSERT_NE(header.documentAfter, nullptr);
    EXPECT_STREQ(header.documentAfter, "only after");
}

TEST_F(PackageReaderTest, DocumentLongerThanThePackageIsRefusedBeforeAllocation)
{
    PackageDefinition definition = RichPackage();
    definition.documentBefore = "BEFORE";
    definition.documentAfter = "AFTER";
    const Bytes package = zev::WritePackage(definition);
    const size_t beforeLength = Find(package, "BEFORE") - 4;
    const size_t afterLength = Find(package, "AFTER") - 4;
    // The bytes that follow the length field up to the trailer.
    const uint32_t behindBefore = uint32_t(BodySize(package) - beforeLength - 4);

    struct Case { size_t field; uint32_t length; };
    const Case cases[] = {
        {beforeLength, 0xFFFFFFFFu},  // length + 1 would wrap around
        {beforeLength, 0xFFFFFFFEu},
        {beforeLength, 0x7FFFFFFFu},
        {beforeLength, behindBefore + 1},
        {afterLength, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        Bytes changed = package;
        PutU32At(changed, c.field, c.length);
        zev::ResealPackage(changed);
        TearDown();
        SetUp();
        EXPECT_EQ(ReadAll(changed), ERR_PACKAGE_READ) << "length " << c.length;
        EXPECT_EQ(header.documentBefore != nullptr, c.field == afterLength);
        EXPECT_EQ(header.documentAfter, nullptr) << "length " << c.length;
    }

    // A length that reaches exactly to the trailer is read.
    Bytes exact = package;
    const uint32_t behindAfter = uint32_t(BodySize(package) - afterLength - 4);
    PutU32At(exact, afterLength, behindAfter);
    zev::ResealPackage(exact);
    HANDLE handle = Open(exact);
    ASSERT_TRUE(SeekAbsolute(handle, PACKAGE_OFFSET + (DWORD)Find(exact, "bin\\run.exe") - 1));
    EXPECT_EQ(ReadLaunchBlock(handle, &app, &header), RESULT_OK);
    ASSERT_NE(header.documentAfter, nullptr);
    EXPECT_EQ(0, memcmp(header.documentAfter, exact.data() + afterLength + 4, behindAfter));
    EXPECT_EQ(header.documentAfter[behindAfter], '\0');
}

// --- Entry tables -------------------------------------------------------------------------

TEST_F(PackageReaderTest, VerificationModeIsStoredAsWritten)
{
    for (uint8_t mode : {0, 1, 7}) {
        PackageDefinition definition = MinimalPackage();
        definition.verificationMode = mode;
        ASSERT_EQ(ReadTables(OpenAtTables(zev::WritePackage(definition))), RESULT_OK);
        EXPECT_EQ(header.verificationMode, mode);
    }
}

TEST_F(PackageReaderTest, CancelIsTestedBeforeTheFirstEntryOfEveryTable)
{
    struct Case { uint32_t updates, adds, deletes; ResultCode expected; };
    const Case cases[] = {
        {0, 0, 0, RESULT_OK},  // no entry, no test
        {2, 0, 0, RESULT_CANCELLED},
        {0, 2, 0, RESULT_CANCELLED},
        {0, 0, 2, RESULT_CANCELLED},
    };
    for (const Case& c : cases) {
        PackageDefinition definition = MinimalPackage();
        for (uint32_t i = 0; i < c.updates; ++i) definition.updates.push_back({"u", {}, 0, MakeBytes("r")});
        for (uint32_t i = 0; i < c.adds; ++i) definition.adds.push_back({"a", 0, MakeBytes("d")});
        for (uint32_t i = 0; i < c.deletes; ++i) definition.deletes.push_back({"d", {}});
        HANDLE handle = OpenAtTables(zev::WritePackage(definition));
        SetCancelRequested(&app, 1);
        EXPECT_EQ(ReadTables(handle), c.expected);
        EXPECT_EQ(EntryCount(), 0);
        // Nothing of the first entry was read: the position is right behind the counts.
        EXPECT_EQ(Position(handle), PACKAGE_OFFSET + kMinimalCountsOffset + 12);
    }
    // Only the value 1 means cancel.
    PackageDefinition definition = MinimalPackage();
    definition.deletes.push_back({"d", {}});
    HANDLE handle = OpenAtTables(zev::WritePackage(definition));
    SetCancelRequested(&app, 2);
    EXPECT_EQ(ReadTables(handle), RESULT_OK);
    EXPECT_EQ(EntryCount(), 1);
}

TEST_F(PackageReaderTest, StopInsideATableKeepsTheEntriesBefore)
{
    PackageDefinition definition = MinimalPackage();
    definition.updates.push_back({"u", {}, 0, {}});
    definition.deletes.push_back({"first", {}});
    definition.deletes.push_back({"second", {}});
    definition.deletes.push_back({"third", {}});
    const Bytes package = zev::WritePackage(definition);
    // Cut inside the name of the second delete entry.
    HANDLE handle = OpenAtTables(SealedBody(package, Find(package, "second") + 3));
    // The counts promise more than remains, so the check of the counts refuses it at once.
    EXPECT_EQ(ReadTables(handle), ERR_PACKAGE_READ);
    EXPECT_EQ(EntryCount(), 0);

    // A name longer than its entry leaves room: the counts fit, the second entry comes up short.
    Bytes longName = package;
    longName[Find(package, "second") - 1] = 200;
    zev::ResealPackage(longName);
    handle = OpenAtTables(longName);
    EXPECT_EQ(ReadTables(handle), ERR_PACKAGE_READ);
    EXPECT_EQ(PtrListCount(updates()), 1);
    ASSERT_EQ(PtrListCount(deletes()), 1);
    EXPECT_STREQ(EntryAt(deletes(), 0)->name, "first");
}

// A name with a parent component would reach files outside the target folder: in any table it
// makes the package unreadable, and the entries read before it stay listed to be freed.
TEST_F(PackageReaderTest, NamesLeadingOutOfTheFolderAreRefused)
{
    for (int table = 0; table < 3; ++table) {
        PackageDefinition definition = MinimalPackage();
        definition.updates.push_back({"ok.bin", {}, 0, {}});
        definition.adds.push_back({"ok.txt", 0, {}});
        definition.deletes.push_back({"old.txt", {}});
        const std::string escaping = "lib\\..\\..\\Windows\\win.ini";
        if (table == 0) definition.updates.push_back({escaping, {}, 0, {}});
        if (table == 1) definition.adds.push_back({escaping, 0, {}});
        if (table == 2) definition.deletes.push_back({escaping, {}});
        TearDown();
        SetUp();
        EXPECT_EQ(ReadTables(OpenAtTables(zev::WritePackage(definition))), ERR_PACKAGE_READ) << "table " << table;
        EXPECT_EQ(EntryCount(), 1 + table);
    }
}

TEST_F(PackageReaderTest, CountsThatCannotFitAreRefusedBeforeAnyEntry)
{
    // Empty names and no stored data: the tables fill the body exactly, at the least size per entry
    // (update 33 bytes, add 17, delete 17).
    PackageDefinition definition = MinimalPackage();
    definition.updates.push_back({"", {}, 0, {}});
    definition.adds.push_back({"", 0, {}});
    definition.deletes.push_back({"", {}});
    const Bytes package = zev::WritePackage(definition);
    ASSERT_EQ(BodySize(package), kMinimalCountsOffset + 12 + 33 + 17 + 17);
    ASSERT_EQ(ReadTables(OpenAtTables(package)), RESULT_OK);
    ASSERT_EQ(EntryCount(), 3);

    struct Case { size_t table; uint32_t count; };
    const Case cases[] = {
        {0, 2}, {1, 2}, {2, 2},
        {0, 0xFFFFFFFFu}, {2, 0xFFFFFFFFu}, {1, 0x80000000u},
    };
    for (const Case& c : cases) {
        Bytes changed = package;
        PutU32At(changed, kMinimalCountsOffset + 4 * c.table, c.count);
        zev::ResealPackage(changed);
        TearDown();
        SetUp();
        SetCancelRequested(&app, 1);  // the refusal comes before any entry, so before any cancel test
        EXPECT_EQ(ReadTables(OpenAtTables(changed)), ERR_PACKAGE_READ) << "table " << c.table << " count " << c.count;
        EXPECT_EQ(EntryCount(), 0);
    }
}

// A file that ends anywhere in the header or the tables fails with ERR_PACKAGE_READ, whichever field
// is cut. (With a sealed package the trailer follows the body, so only a file that ends early cuts a
// field; the digest check is left out here.)
TEST_F(PackageReaderTest, EveryCutOfHeaderAndTablesFailsToRead)
{
    const Bytes package = zev::WritePackage(RichPackage());
    const size_t tablesEnd = Find(package, "record-one");
    PackageFile image(temp / "cut.exe", package);
    ScopedHandle cut(CreateFileA(image.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(cut.IsValid());
    for (size_t length = tablesEnd; length-- > 0;) {
        ASSERT_TRUE(SeekAbsolute(cut.handle, PACKAGE_OFFSET + (DWORD)length) && SetEndOfFile(cut.handle));
        ASSERT_TRUE(SeekAbsolute(cut.handle, PACKAGE_OFFSET));
        TearDown();
        SetUp();
        // A title cut short must not leave the earlier, longer text unterminated behind it.
        memset(app.title, 'x', sizeof(app.title));
        ASSERT_EQ(ReadAll(cut.handle, RESULT_OK), ERR_PACKAGE_READ) << "cut at " << length;
        const size_t titleLengthOffset = 6;
        if (length > titleLengthOffset) ASSERT_LT(strnlen(app.title, ZEV_MAX_PATH), ZEV_MAX_PATH) << "cut at " << length;
    }
    TearDown();
    SetUp();
    EXPECT_EQ(ReadAll(SealedBody(package, tablesEnd)), RESULT_OK);
}

}  // namespace
