// The package as the worker reads it, over real package files: digest check, header, launch
// block, entry tables, and every way a package can fail to be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/package_reading.h"
#include "package/package_digest.h"
#include "support/file_io.h"
#include "support/file_stream.h"
#include "support/heap_allocator.h"
#include "tests/helpers/little_endian.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;
using zev::PackageDefinition;
using zev::PutU32At;

namespace {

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

// Where the tables of a package start: behind the header, the folder-source block and, from
// version 110, the running-check and launch blocks.
uint32_t TablesPosition(const Bytes& package)
{
    ByteSource source;
    MemorySourceInit(&source, package.data(), (uint32_t)package.size());
    PackageCursor cursor = {&source, 0};
    PackageHeaderBlock header;
    FolderSourceBlock folder;
    EXPECT_EQ(DecodePackageHeader(&cursor, &header), RESULT_OK);
    EXPECT_EQ(DecodeFolderSource(&cursor, &folder), RESULT_OK);
    if (header.formatVersion >= PACKAGE_LAUNCH_VERSION) {
        RunCheckBlock check;
        BlockAllocator memory;
        SystemAllocatorInit(&memory);
        LaunchBlock launch;
        EXPECT_EQ(DecodeRunCheck(&cursor, &check), RESULT_OK);
        EXPECT_EQ(DecodeLaunchBlock(&cursor, &memory, &launch), RESULT_OK);
        ReleaseBlock(&memory, launch.documentBefore);
        ReleaseBlock(&memory, launch.documentAfter);
    }
    return cursor.position;
}

// Bytes of the verification mode and the three counts.
uint32_t TablesHeaderSize(const Bytes& package)
{
    ByteSource source;
    MemorySourceInit(&source, package.data(), (uint32_t)package.size());
    PackageCursor cursor = {&source, TablesPosition(package)};
    TablesHeader tables;
    DecodeTablesHeader(&cursor, PACKAGE_LAUNCH_VERSION, &tables);
    return cursor.position - TablesPosition(package);
}

FileEntry* EntryAt(PtrList* list, int index) { return (FileEntry*)PtrListGet(list, index); }

uint64_t TimeOf(const FileEntry* entry)
{
    return (uint64_t(entry->lastWriteTime.high) << 32) | entry->lastWriteTime.low;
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
        HeapAllocatorInit(&memory, app.heap);
        header = PackageHeader{};
        for (PtrList*& list : lists) list = PtrListCreate(PTR_LIST_STEP);
    }

    void TearDown() override
    {
        for (PtrList* list : lists) PtrListDestroy(list);
        DestroyAppState(&app);
    }

    // The package behind a stand-in stub, read as the worker reads it; the cursor at its start.
    ByteSource* Open(const Bytes& package)
    {
        file.reset();
        file.reset(new PackageFile(temp / "update.exe", package));
        source = file->Open();
        cursor = {source, 0};
        return source;
    }

    ResultCode CheckIntegrity() { return CheckPackageIntegrity(source, file->packageSize(), recorder.progress()); }

    // The reading steps in the order the worker takes them.
    ResultCode ReadAll(const Bytes& package)
    {
        Open(package);
        return ReadAll(CheckIntegrity());
    }

    ResultCode ReadAll(ResultCode result)
    {
        FolderSourceBlock folder;
        RunCheckBlock check;
        if (result == RESULT_OK) result = ReadPackageHeader(&cursor, &app, &header);
        if (result == RESULT_OK) result = DecodeFolderSource(&cursor, &folder);
        if (result == RESULT_OK && header.formatVersion >= PACKAGE_LAUNCH_VERSION) {
            result = DecodeRunCheck(&cursor, &check);
            if (result == RESULT_OK) result = ReadLaunchBlock(&cursor, &app, &memory, &header);
        }
        if (result == RESULT_OK) result = ReadTables();
        return result;
    }

    ResultCode ReadAll(const PackageDefinition& definition) { return ReadAll(zev::WritePackage(definition)); }

    // Places the cursor right before the tables of a minimal package.
    void OpenAtTables(const Bytes& package)
    {
        Open(package);
        cursor.position = TablesPosition(package);
    }

    ResultCode ReadTables() { return ReadEntryTables(&cursor, &app, &memory, &header, lists); }

    int EntryCount() const
    {
        int count = 0;
        for (PtrList* list : lists) count += PtrListCount(list);
        return count;
    }

    PtrList* updates() { return lists[TABLE_UPDATE]; }
    PtrList* adds() { return lists[TABLE_ADD]; }
    PtrList* deletes() { return lists[TABLE_DELETE]; }
    PtrList* kept() { return lists[TABLE_KEPT]; }

    TempFolder temp;
    AppState app;
    BlockAllocator memory;
    EventRecorder recorder;
    std::unique_ptr<PackageFile> file;
    ByteSource* source = nullptr;
    PackageCursor cursor = {nullptr, 0};
    PackageHeader header{};
    PtrList* lists[TABLE_COUNT] = {};
};

// A source that passes reads on to another, remembers how far they reached, and sets the
// recorder's cancel flag once they have passed a mark, as the Cancel button would in the middle
// of the digest.
struct WatchedSource {
    ByteSource source;
    ByteSource* inner;
    uint32_t mark;
    uint32_t reached;
    EventRecorder* recorder;
};

int ReadWatched(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    WatchedSource* watched = (WatchedSource*)source->context;
    int read = SourceRead(watched->inner, position, buffer, size);
    if (read && position + size > watched->reached) watched->reached = position + size;
    if (watched->reached >= watched->mark) watched->recorder->SetCancel(1);
    return read;
}

WatchedSource Watch(ByteSource* inner, uint32_t mark, EventRecorder* recorder)
{
    WatchedSource watched = {{ReadWatched, nullptr, inner->size, 0}, inner, mark, 0, recorder};
    return watched;
}

// --- Digest check -------------------------------------------------------------------------

// The check reports nothing itself (the worker announces it) and reads the body from the first
// byte of the package, whatever the cursor's position.
TEST_F(PackageReaderTest, IntegrityCheckReadsTheWholeBodySilently)
{
    PackageDefinition definition = RichPackage();
    definition.adds[0].data = Bytes(5000, 0x5A);  // a body of many pieces and a partial last one
    Open(zev::WritePackage(definition));
    cursor.position = 7;
    EXPECT_EQ(CheckIntegrity(), RESULT_OK);
    EXPECT_EQ(cursor.position, 7u);
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(PackageReaderTest, CancelIsTestedBetweenPiecesOf512Bytes)
{
    PackageDefinition definition = MinimalPackage();
    definition.adds.push_back({"big", 0, Bytes(8u << 20, 0x5A)});
    Open(zev::WritePackage(definition));
    WatchedSource watched = Watch(source, 3000, &recorder);
    watched.source.context = &watched;
    EXPECT_EQ(CheckPackageIntegrity(&watched.source, file->packageSize(), recorder.progress()), RESULT_CANCELLED);
    EXPECT_GE(watched.reached, 3000u);
    EXPECT_LT(watched.reached, 8u << 20);
    EXPECT_EQ(watched.reached % 512, 0u) << watched.reached;
}

TEST_F(PackageReaderTest, CancelBeforeTheFirstPieceReadsNothing)
{
    Open(zev::WritePackage(RichPackage()));
    WatchedSource watched = Watch(source, 0xFFFFFFFFu, &recorder);
    watched.source.context = &watched;
    recorder.SetCancel(1);
    EXPECT_EQ(CheckPackageIntegrity(&watched.source, file->packageSize(), recorder.progress()), RESULT_CANCELLED);
    EXPECT_EQ(watched.reached, 0u);
}

TEST_F(PackageReaderTest, EmptyBodyStillTestsTheCancelFlag)
{
    Bytes onlyTrailer(PACKAGE_DIGEST_SIZE, 0);
    zev::ResealPackage(onlyTrailer);
    Open(onlyTrailer);
    EXPECT_EQ(CheckIntegrity(), RESULT_OK);
    recorder.SetCancel(1);
    EXPECT_EQ(CheckIntegrity(), RESULT_CANCELLED);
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
        ByteSource image;
        ASSERT_TRUE(FileSourceInit(&image, handle.handle));
        ByteWindow package;
        WindowSourceInit(&package, &image, PACKAGE_OFFSET, 0xFFFFFFFFu);
        DWORD packageSize = image.size - PACKAGE_OFFSET;
        EXPECT_EQ(CheckPackageIntegrity(&package.source, packageSize, recorder.progress()), ERR_PACKAGE_READ);
    }

    // A trailer that is not there in full: the body is read, the trailer comes up short.
    Open(zev::WritePackage(RichPackage()));
    EXPECT_EQ(CheckPackageIntegrity(source, file->packageSize() + 8, recorder.progress()), ERR_PACKAGE_READ);
}

TEST_F(PackageReaderTest, AnyChangedOrMissingByteIsTampering)
{
    const Bytes package = zev::WritePackage(RichPackage());
    const size_t body = BodySize(package);
    for (size_t at : {size_t(0), size_t(5), body / 2, body - 1, body, package.size() - 1}) {
        Bytes changed = package;
        changed[at] ^= 0x01;
        Open(changed);
        EXPECT_EQ(CheckIntegrity(), ERR_TAMPERED) << "byte " << at;
    }
    for (size_t cut : {size_t(1), size_t(17), body}) {
        Bytes shorter(package.begin(), package.end() - cut);
        Open(shorter);
        EXPECT_EQ(CheckIntegrity(), ERR_TAMPERED) << "cut " << cut;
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
    // The version follows the magic, low byte first.
    const size_t version = PACKAGE_MAGIC_SIZE;
    // Versions next to the known ones, in a package laid out as version 110 is.
    PackageDefinition latest = MinimalPackage();
    latest.formatVersion = PACKAGE_MAX_VERSION;
    auto withVersion = [&](uint16_t number) {
        Bytes changed = zev::WritePackage(latest);
        changed[version] = uint8_t(number);
        changed[version + 1] = uint8_t(number >> 8);
        zev::ResealPackage(changed);
        return changed;
    };

    // A sealed package always has its trailer behind the body, so the header can come up short
    // only in a file that ends early; these are read without the digest check.
    struct Case { const char* what; Bytes package; ResultCode expected; };
    const Case cases[] = {
        {"no bytes", Bytes(), ERR_PACKAGE_READ},
        {"3 bytes", Bytes(good.begin(), good.begin() + 3), ERR_PACKAGE_READ},
        {"magic only", Bytes(good.begin(), good.begin() + version), ERR_PACKAGE_READ},
        {"half a version", Bytes(good.begin(), good.begin() + version + 1), ERR_PACKAGE_READ},
        {"wrong magic", wrongMagic, ERR_NOT_PACKAGE},
        {"lower-case magic", lowerMagic, ERR_NOT_PACKAGE},
        {"version 111", withVersion(111), ERR_PACKAGE_VERSION},
        {"version 112", withVersion(112), ERR_PACKAGE_VERSION},
        {"version 199", withVersion(PACKAGE_ADD_STORAGE_VERSION - 1), ERR_PACKAGE_VERSION},
        {"version 203", withVersion(PACKAGE_MULTI_VERSION + 1), ERR_PACKAGE_VERSION},
        {"version 65535", withVersion(0xFFFF), ERR_PACKAGE_VERSION},
        {"version 256", withVersion(0x100), ERR_PACKAGE_VERSION},  // the high byte counts
    };
    for (const Case& c : cases) {
        Open(c.package);
        EXPECT_EQ(ReadPackageHeader(&cursor, &app, &header), c.expected) << c.what;
    }
    // A wrong magic is found before the version is looked at.
    Bytes both = wrongMagic;
    both[version] = 112;
    Open(both);
    EXPECT_EQ(ReadPackageHeader(&cursor, &app, &header), ERR_NOT_PACKAGE);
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
    for (uint16_t version : {0u, 1u, 109u, 110u, PACKAGE_ADD_STORAGE_VERSION, PACKAGE_ADD_BASE_VERSION}) {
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
    Open(zev::WritePackage(definition));
    ASSERT_EQ(ReadPackageHeader(&cursor, &app, &header), RESULT_OK);
    EXPECT_STREQ(app.title, "No Title");
    EXPECT_STREQ(app.oldVersion, "Old Version");
    EXPECT_STREQ(app.newVersion, "New Version");
    EXPECT_STREQ(app.copyright, "");

    definition.title = "T";
    definition.newVersion = "N";
    Open(zev::WritePackage(definition));
    ASSERT_EQ(ReadPackageHeader(&cursor, &app, &header), RESULT_OK);
    EXPECT_STREQ(app.title, "T");
    EXPECT_STREQ(app.oldVersion, "Old Version");
    EXPECT_STREQ(app.newVersion, "N");
}

TEST_F(PackageReaderTest, LongestStringIsTerminatedInItsLastByte)
{
    PackageDefinition definition = MinimalPackage();
    definition.title = std::string(255, 'T');
    definition.copyright = std::string(254, 'c') + "\x82";  // a lone lead byte is stored as it is
    Open(zev::WritePackage(definition));
    memset(app.title, 'x', sizeof(app.title));
    ASSERT_EQ(ReadPackageHeader(&cursor, &app, &header), RESULT_OK);
    EXPECT_EQ(strlen(app.title), 255u);
    EXPECT_EQ(app.title[255], '\0');
    EXPECT_EQ(std::string(app.copyright), definition.copyright);

    // Straight into a string field of exactly 256 bytes: nothing is written behind it.
    Bytes one = {3, 'a', 'b', 'c', 255};
    one.insert(one.end(), 255, 'L');
    ByteSource strings;
    MemorySourceInit(&strings, one.data(), (uint32_t)one.size());
    PackageCursor at = {&strings, 0};
    struct Guarded {
        PackageString string;
        char behind[8];
    } guarded;
    memset(&guarded, '#', sizeof(guarded));
    ASSERT_EQ(ReadPackageString(&at, &guarded.string), RESULT_OK);
    EXPECT_STREQ(guarded.string.text, "abc");
    ASSERT_EQ(ReadPackageString(&at, &guarded.string), RESULT_OK);
    EXPECT_EQ(strlen(guarded.string.text), 255u);
    EXPECT_EQ(guarded.string.length, 255);
    EXPECT_EQ(guarded.behind[0], '#');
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
    Open(exact);
    cursor.position = (uint32_t)Find(exact, "bin\\run.exe") - 1;
    EXPECT_EQ(ReadLaunchBlock(&cursor, &app, &memory, &header), RESULT_OK);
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
        OpenAtTables(zev::WritePackage(definition));
        ASSERT_EQ(ReadTables(), RESULT_OK);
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
        const Bytes package = zev::WritePackage(definition);
        OpenAtTables(package);
        SetCancelRequested(&app, 1);
        EXPECT_EQ(ReadTables(), c.expected);
        EXPECT_EQ(EntryCount(), 0);
        // Nothing of the first entry was read: the cursor is right behind the counts.
        EXPECT_EQ(cursor.position, TablesPosition(package) + TablesHeaderSize(package));
    }
    // Only the value 1 means cancel.
    PackageDefinition definition = MinimalPackage();
    definition.deletes.push_back({"d", {}});
    OpenAtTables(zev::WritePackage(definition));
    SetCancelRequested(&app, 2);
    EXPECT_EQ(ReadTables(), RESULT_OK);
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
    OpenAtTables(SealedBody(package, Find(package, "second") + 3));
    // The counts promise more than remains, so the check of the counts refuses it at once.
    EXPECT_EQ(ReadTables(), ERR_PACKAGE_READ);
    EXPECT_EQ(EntryCount(), 0);

    // A name longer than its entry leaves room: the counts fit, the second entry comes up short.
    Bytes longName = package;
    longName[Find(package, "second") - 1] = 200;
    zev::ResealPackage(longName);
    OpenAtTables(longName);
    EXPECT_EQ(ReadTables(), ERR_PACKAGE_READ);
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
        OpenAtTables(zev::WritePackage(definition));
        EXPECT_EQ(ReadTables(), ERR_PACKAGE_READ) << "table " << table;
        EXPECT_EQ(EntryCount(), 1 + table);
    }
}

// In our own version every add entry ends with its storage byte; before, the same byte is not read.
TEST_F(PackageReaderTest, AddEntriesOfOurVersionCarryTheirStorage)
{
    PackageDefinition definition = MinimalPackage();
    definition.formatVersion = PACKAGE_ADD_STORAGE_VERSION;
    definition.adds.push_back({"raw", 5, MakeBytes("bytes")});
    definition.adds.push_back({"record", 6, MakeBytes("record"), std::string(), 0, ADD_STORAGE_RECORD});
    definition.deletes.push_back({"gone", {}});
    const Bytes package = zev::WritePackage(definition);
    header.formatVersion = PACKAGE_ADD_STORAGE_VERSION;
    OpenAtTables(package);
    ASSERT_EQ(ReadTables(), RESULT_OK);
    ASSERT_EQ(PtrListCount(adds()), 2);
    EXPECT_EQ(EntryAt(adds(), 0)->storage, ADD_STORAGE_RAW);
    EXPECT_EQ(EntryAt(adds(), 1)->storage, ADD_STORAGE_RECORD);
    EXPECT_EQ(EntryAt(adds(), 1)->dataSize, 6u);
    EXPECT_EQ(EntryAt(adds(), 1)->dataOffset, Find(package, "bytes") + 5);
    EXPECT_STREQ(EntryAt(deletes(), 0)->name, "gone");

    // The storage byte of "record" comes right before the delete entry's name.
    const size_t storage = Find(package, "gone") - 2;
    ASSERT_EQ(package[storage], ADD_STORAGE_RECORD);
    for (uint8_t kind : {uint8_t(2), uint8_t(0x80), uint8_t(0xFF)}) {
        Bytes changed = package;
        changed[storage] = kind;
        zev::ResealPackage(changed);
        TearDown();
        SetUp();
        header.formatVersion = PACKAGE_ADD_STORAGE_VERSION;
        OpenAtTables(changed);
        EXPECT_EQ(ReadTables(), ERR_BAD_DIFF) << "storage " << int(kind);
        EXPECT_EQ(PtrListCount(adds()), 1) << "storage " << int(kind);
    }
}

TEST_F(PackageReaderTest, CountsThatCannotFitAreRefusedBeforeAnyEntry)
{
    for (uint16_t version : {uint16_t(109), uint16_t(PACKAGE_ADD_STORAGE_VERSION)}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        // Empty names and no stored data: the tables fill the body at the least size per entry, but
        // for the writer's zero padding to its alignment, which is shorter than any entry.
        PackageDefinition definition = MinimalPackage();
        definition.formatVersion = version;
        definition.updates.push_back({"", {}, 0, {}});
        definition.adds.push_back({"", 0, {}});
        definition.deletes.push_back({"", {}});
        const Bytes package = zev::WritePackage(definition);
        // The three counts end the tables' header.
        const uint32_t countsPosition =
            TablesPosition(package) + TablesHeaderSize(package) - APPLIED_TABLE_COUNT * sizeof(uint32_t);
        const uint32_t tablesEnd = TablesPosition(package) + TablesHeaderSize(package) +
                                   FileEntrySize(TABLE_UPDATE, version, 0) + FileEntrySize(TABLE_ADD, version, 0) +
                                   FileEntrySize(TABLE_DELETE, version, 0);
        ASSERT_GE(BodySize(package), tablesEnd);
        ASSERT_LT(BodySize(package) - tablesEnd, PACKAGE_ALIGNMENT);
        TearDown();
        SetUp();
        header.formatVersion = version;
        OpenAtTables(package);
        ASSERT_EQ(ReadTables(), RESULT_OK);
        ASSERT_EQ(EntryCount(), 3);

        struct Case { size_t table; uint32_t count; };
        const Case cases[] = {
            {0, 2}, {1, 2}, {2, 2},
            {0, 0xFFFFFFFFu}, {2, 0xFFFFFFFFu}, {1, 0x80000000u},
        };
        for (const Case& c : cases) {
            Bytes changed = package;
            PutU32At(changed, countsPosition + sizeof(uint32_t) * c.table, c.count);
            zev::ResealPackage(changed);
            TearDown();
            SetUp();
            SetCancelRequested(&app, 1);  // the refusal comes before any entry, so before any cancel test
            header.formatVersion = version;
            OpenAtTables(changed);
            EXPECT_EQ(ReadTables(), ERR_PACKAGE_READ) << "table " << c.table << " count " << c.count;
            EXPECT_EQ(EntryCount(), 0);
        }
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
        ASSERT_TRUE(SeekTo(cut.handle, PACKAGE_OFFSET + (DWORD)length) && SetEndOfFile(cut.handle));
        TearDown();
        SetUp();
        ByteSource file;
        FileSourceInit(&file, cut.handle);
        ByteWindow window;
        WindowSourceInit(&window, &file, PACKAGE_OFFSET, 0xFFFFFFFFu);
        source = &window.source;
        cursor = {source, 0};
        const std::string title = app.title;
        ASSERT_EQ(ReadAll(RESULT_OK), ERR_PACKAGE_READ) << "cut at " << length;
        // A header that cannot be read in full leaves the texts shown so far as they were.
        if (cursor.position == 0) EXPECT_EQ(app.title, title) << "cut at " << length;
        // A text cut short must not leave an earlier, longer text unterminated behind it.
        PackageHeaderBlock block;
        memset(&block, 'x', sizeof(block));
        PackageCursor header = {source, 0};
        DecodePackageHeader(&header, &block);
        for (const PackageString* text : {&block.title, &block.oldVersion, &block.newVersion, &block.copyright})
            ASSERT_LT(strnlen(text->text, sizeof(text->text)), sizeof(text->text)) << "cut at " << length;
    }
    TearDown();
    SetUp();
    EXPECT_EQ(ReadAll(SealedBody(package, tablesEnd)), RESULT_OK);
}

}  // namespace

// Our version 201: a fourth count and the kept table after the delete table, and add entries whose
// base index follows their storage byte. A base index that names no verified old file, or whose
// file is one the update adds, is refused once the tables are read, before anything is verified.
TEST_F(PackageReaderTest, AddEntriesRebuiltFromABaseNameAVerifiedOldFile)
{
    PackageDefinition definition = MinimalPackage();
    definition.formatVersion = PACKAGE_ADD_BASE_VERSION;
    definition.updates.push_back({"lib\\u.dll", {}, 0, MakeBytes("rec")});
    definition.adds.push_back({"lib\\foo-2.dll", 5, MakeBytes("based"), std::string(), 0, ADD_STORAGE_BASE_RECORD, 2});
    definition.adds.push_back({"plain", 6, MakeBytes("bytes!")});
    definition.deletes.push_back({"lib\\foo-1.dll", {}});
    definition.kept.push_back({"kept.dll", {0x11}});
    const Bytes package = zev::WritePackage(definition);
    auto readTables = [&](const Bytes& bytes) {
        TearDown();
        SetUp();
        header.formatVersion = PACKAGE_ADD_BASE_VERSION;
        OpenAtTables(bytes);
        return ReadTables();
    };
    ASSERT_EQ(readTables(package), RESULT_OK);
    ASSERT_EQ(PtrListCount(adds()), 2);
    EXPECT_EQ(EntryAt(adds(), 0)->storage, ADD_STORAGE_BASE_RECORD);
    EXPECT_EQ(EntryAt(adds(), 0)->baseIndex, 2u);
    EXPECT_EQ(EntryAt(adds(), 0)->dataOffset, Find(package, "based"));
    EXPECT_EQ(EntryAt(adds(), 1)->baseIndex, 0u);
    ASSERT_EQ(PtrListCount(kept()), 1);
    EXPECT_STREQ(EntryAt(kept(), 0)->name, "kept.dll");
    EXPECT_EQ(EntryAt(kept(), 0)->fingerprint[0], 0x11);
    EXPECT_EQ(header.deleteCount, 1u);

    // The base index is the four bytes behind the storage byte, right before "plain"'s entry.
    const size_t index = Find(package, "plain") - 1 - sizeof(uint32_t);
    ASSERT_EQ(package[index - 1], ADD_STORAGE_BASE_RECORD);
    struct Case { const char* what; uint32_t baseIndex; ResultCode expected; };
    const Case cases[] = {
        {"the update entry", 0, RESULT_OK},
        {"the delete entry", 1, RESULT_OK},
        {"the kept entry", 2, RESULT_OK},
        {"one past the kept entries", 3, ERR_PACKAGE_READ},
        {"far out of range", 0xFFFFFFFFu, ERR_PACKAGE_READ},
    };
    for (const Case& c : cases) {
        Bytes changed = package;
        PutU32At(changed, index, c.baseIndex);
        zev::ResealPackage(changed);
        EXPECT_EQ(readTables(changed), c.expected) << c.what;
    }

    // A base that stands where an add entry writes: the entry itself, or another added file, in
    // any case and with either separator.
    for (const char* base : {"lib\\foo-2.dll", "LIB/FOO-2.DLL", "Plain"}) {
        PackageDefinition hostile = definition;
        hostile.kept[0].name = base;
        EXPECT_EQ(readTables(zev::WritePackage(hostile)), ERR_PACKAGE_READ) << base;
    }
}
