// Shared helpers: code page, MD5, pointer list, journal, progress value, bounded path text, byte
// sources and sinks, and the texts looked up by code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/block_recycler.h"
#include "support/file_io.h"
#include "support/file_stream.h"
#include "support/md5.h"
#include "support/message_texts.h"
#include "support/path_text.h"
#include "support/progress.h"
#include "support/ptr_list.h"
#include "support/restore_journal.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

TEST(Platform, AnsiCodePageIs932)
{
    EXPECT_EQ(GetACP(), 932u);
    // The compiler emits code page 932: "全体" is 0x91 0x53 0x91 0xCC.
    const char* text = "全体";
    ASSERT_EQ(strlen(text), 4u);
    EXPECT_EQ((unsigned char)text[0], 0x91);
    EXPECT_EQ((unsigned char)text[3], 0xCC);
}

TEST(Md5, Rfc1321TestSuite)
{
    struct Case { const char* input; const char* digest; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        uint8_t digest[16];
        Md5Buffer(c.input, strlen(c.input), digest);
        char hex[33];
        for (int i = 0; i < 16; ++i) sprintf(hex + 2 * i, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.digest) << "input \"" << c.input << "\"";
    }
}

TEST(Md5, IncrementalFeedEqualsOneShot)
{
    std::string data;
    for (int i = 0; i < 3000; ++i) data += char(i * 7);
    uint8_t whole[16], pieces[16];
    Md5Buffer(data.data(), data.size(), whole);
    for (size_t piece : {1u, 63u, 64u, 65u, 512u}) {
        Md5Context context;
        Md5Init(&context);
        for (size_t at = 0; at < data.size(); at += piece)
            Md5Update(&context, data.data() + at, std::min(piece, data.size() - at));
        Md5Final(&context, pieces);
        EXPECT_EQ(0, memcmp(whole, pieces, 16)) << "piece " << piece;
    }
}

TEST(PtrList, GrowsByStepAndKeepsOrder)
{
    PtrList* list = PtrListCreate(PTR_LIST_STEP);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(PtrListCount(list), 0);
    EXPECT_EQ(list->capacity, 10);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(PtrListAppend(list, (void*)(intptr_t)(i + 1)), i);
    EXPECT_EQ(PtrListCount(list), 25);
    EXPECT_EQ(list->capacity, 30);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(PtrListGet(list, i), (void*)(intptr_t)(i + 1));
    PtrListDestroy(list);
    EXPECT_EQ(PtrListCount(nullptr), 0);
    EXPECT_EQ(PtrListAppend(nullptr, list), -1);
}

// Counts what reaches the system allocator beneath the recycler.
struct CountingAllocator {
    BlockAllocator system;
    BlockAllocator memory;
    int allocations = 0, releases = 0;
};

void* CountedAllocate(void* context, uint32_t size)
{
    CountingAllocator* counting = (CountingAllocator*)context;
    ++counting->allocations;
    return AllocateBlock(&counting->system, size);
}

void CountedRelease(void* context, void* block)
{
    CountingAllocator* counting = (CountingAllocator*)context;
    ++counting->releases;
    ReleaseBlock(&counting->system, block);
}

TEST(BlockRecycler, KeepsOneLargeBlockForTheNextRequestOfItsSize)
{
    CountingAllocator counting;
    SystemAllocatorInit(&counting.system);
    counting.memory = {CountedAllocate, CountedRelease, &counting};
    BlockRecycler recycler;
    BlockRecyclerInit(&recycler, &counting.memory);
    const uint32_t large = RECYCLED_BLOCK_MIN;

    uint8_t* first = (uint8_t*)AllocateBlock(&recycler.memory, large);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(((uintptr_t)first) % 8, 0u);
    memset(first, 0xAB, large);
    ReleaseBlock(&recycler.memory, first);
    EXPECT_EQ(counting.releases, 0);  // kept
    // The same size again: the same block, zero-filled as a new one.
    uint8_t* again = (uint8_t*)AllocateBlock(&recycler.memory, large);
    EXPECT_EQ(again, first);
    EXPECT_EQ(counting.allocations, 1);
    EXPECT_EQ(std::string((const char*)again, large), std::string(large, '\0'));

    // Another size is a new block; released, it takes the place of the one kept, which goes back.
    uint8_t* other = (uint8_t*)AllocateBlock(&recycler.memory, large + 1);
    ReleaseBlock(&recycler.memory, again);
    ReleaseBlock(&recycler.memory, other);
    EXPECT_EQ(counting.releases, 1);
    // Small blocks are never kept, and a size that cannot carry its header is refused.
    ReleaseBlock(&recycler.memory, AllocateBlock(&recycler.memory, 16));
    EXPECT_EQ(counting.releases, 2);
    EXPECT_EQ(AllocateBlock(&recycler.memory, 0xFFFFFFFFu), nullptr);
    BlockRecyclerEnd(&recycler);
    EXPECT_EQ(counting.allocations, counting.releases);
}

TEST(RestoreJournal, CopiesPathsInOrder)
{
    RestoreJournal* journal = JournalCreate();
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(JournalCount(journal), 0);
    char path[260] = "C:\\Product\\a.txt";
    EXPECT_EQ(JournalAdd(journal, path), 0);
    strcpy(path, "C:\\Product\\lib\\b.dll");
    EXPECT_EQ(JournalAdd(journal, path), 1);
    path[0] = 'X';
    EXPECT_EQ(JournalCount(journal), 2);
    EXPECT_STREQ(JournalGet(journal, 0), "C:\\Product\\a.txt");
    EXPECT_STREQ(JournalGet(journal, 1), "C:\\Product\\lib\\b.dll");
    JournalDestroy(journal);
    EXPECT_EQ(JournalCount(nullptr), 0);
    EXPECT_EQ(JournalAdd(nullptr, path), -1);
}

TEST(ProgressValue, DivisionFirstTruncatedNotClamped)
{
    struct Case { DWORD done, total, value; };
    const Case cases[] = {
        {0, 0, 0}, {5, 0, 0}, {0, 28, 0}, {15, 28, 535}, {22, 28, 785}, {27, 28, 964}, {28, 28, 1000},
        {1, 3, 333}, {2, 3, 666}, {3, 3, 1000}, {1, 7, 142}, {2, 7, 285}, {11, 11, 1000}, {30, 20, 1500},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1000}, {0xFFFFFFFFu, 1, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressValue(c.done, c.total), c.value) << c.done << "/" << c.total;
}

TEST(PathText, CopiesAndAppendsOnlyWhatFits)
{
    char buffer[8] = "";
    EXPECT_TRUE(CopyText(buffer, sizeof(buffer), "1234567"));  // 7 bytes + terminator: exactly full
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_FALSE(CopyText(buffer, sizeof(buffer), "12345678"));
    EXPECT_STREQ(buffer, "1234567");  // untouched on refusal
    EXPECT_TRUE(CopyText(buffer, sizeof(buffer), "abc"));
    EXPECT_TRUE(AppendText(buffer, sizeof(buffer), "defg"));
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_FALSE(AppendText(buffer, sizeof(buffer), "h"));
    EXPECT_STREQ(buffer, "abcdefg");

    char folder[5] = "C:\\a";
    EXPECT_FALSE(AppendBackslashIfMissing(folder, sizeof(folder)));
    char root[5] = "C:\\";
    EXPECT_TRUE(AppendBackslashIfMissing(root, sizeof(root)));
    EXPECT_STREQ(root, "C:\\");
}

TEST(PathText, FileNameIsDoubleByteAware)
{
    EXPECT_STREQ(FindFileName("C:\\Product\\lib\\data.bin"), "data.bin");
    EXPECT_STREQ(FindFileName("lib/data.bin"), "data.bin");
    EXPECT_STREQ(FindFileName("C:data.bin"), "data.bin");
    EXPECT_STREQ(FindFileName("data.bin"), "data.bin");
    EXPECT_STREQ(FindFileName("C:\\dir\\"), "");
    // "表" is 0x95 0x5C: its second byte is a backslash and must not split the name.
    EXPECT_STREQ(FindFileName("C:\\dir\\表.txt"), "表.txt");
    EXPECT_STREQ(FindFileName("表\\ソ.txt"), "ソ.txt");
}

TEST(PathText, TrailingBackslashIsACharacterNotAByte)
{
    // "ソ" is 0x83 0x5C: a folder ending in it still needs a separator before a file name.
    EXPECT_FALSE(EndsWithBackslash(""));
    EXPECT_FALSE(EndsWithBackslash("C:\\ソ"));
    EXPECT_TRUE(EndsWithBackslash("C:\\ソ\\"));
    EXPECT_TRUE(EndsWithBackslash("C:\\"));
    EXPECT_FALSE(EndsWithBackslash("C:\\dir"));
    char folder[260] = "C:\\表";
    EXPECT_TRUE(AppendBackslashIfMissing(folder, sizeof(folder)));
    EXPECT_STREQ(folder, "C:\\表\\");
}

TEST(PathText, SameEntryNamesAsWindowsComparesThem)
{
    struct Case {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"lib\\Foo.dll", "LIB\\foo.DLL", true}, {"lib/foo.dll", "lib\\foo.dll", true},
        {"foo.dll", "foo.dl", false},             {"", "", true},
        {"foo", "foo ", false},                   {"a[", "A{", false},  // only A-Z fold
        // ソ is 0x83 0x5C and 表 0x95 0x5C: their second bytes are no separators, and 0x83 0x7A is
        // no 0x83 0x5A in another case.
        {"\x83\x5c.txt", "\x83/.txt", false},    {"\x95\x5c", "\x95\x5c", true},
        {"\x83\x7a", "\x83\x5a", false},        {"\x83", "\x83", false},  // a lead byte cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSameEntryName(c.first, c.second), c.same) << c.first << " | " << c.second;
        EXPECT_EQ(IsSameEntryName(c.second, c.first), c.same) << c.second << " | " << c.first;
    }
}

TEST(PathText, NamesThatLeaveTheFolderAreRecognised)
{
    struct Case {
        const char* name;
        bool inside;
    } cases[] = {
        {"data.bin", true},       {"lib\\data.bin", true},   {"a..b\\c..", true},
        {".profile", true},       {".\\data.bin", true},     {"", true},
        {"..", false},            {"..\\x", false},          {"lib\\..\\..\\x", false},
        {"lib/../x", false},      {"lib\\... \\x", false}, {"x\\.. ", false},
        // ソ is 0x83 0x5C: the dots after it are in a component of their own only after a real separator.
        {"\x83\x5c..", true},   {"\x83\x5c\\..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsNameInsideFolder(c.name), c.inside) << c.name;
}

TEST(FormatWithText, FillsTheOnePlaceholder)
{
    char text[1024];
    FormatWithText(text, sizeof(text), "[%s] 削除中です...\r\n", "C:\\a\\b.txt");
    EXPECT_STREQ(text, "[C:\\a\\b.txt] 削除中です...\r\n");
    FormatWithText(text, sizeof(text), "[%s]\r\n", nullptr);
    EXPECT_STREQ(text, "[]\r\n");
    FormatWithText(text, sizeof(text), "no placeholder\r\n", "ignored");
    EXPECT_STREQ(text, "no placeholder\r\n");
}

// At the limit the argument is cut, the line end kept, and a double-byte character is never
// split; nothing is written past the capacity.
TEST(FormatWithText, CutsTheArgumentToFitAtCharacterBoundaries)
{
    const struct {
        size_t capacity;
        const char* argument;
        const char* expected;
    } cases[] = {
        {9, "abcdef", "[abcd]\r\n"},    // 8 bytes and the terminator
        {10, "abcdef", "[abcde]\r\n"},
        {11, "abcdef", "[abcdef]\r\n"},
        {12, "abcdef", "[abcdef]\r\n"},
        {9, "表示表示", "[表示]\r\n"},  // 4 bytes of room: two whole characters
        {10, "表示表示", "[表示]\r\n"},  // 5 bytes: the third character does not fit
        {11, "表示表示", "[表示表]\r\n"},
        {5, "abc", "[]\r\n"},            // no room left for the argument
        {3, "abc", "[]"},                // not even for the whole line end
    };
    for (const auto& c : cases) {
        char text[32];
        memset(text, 'x', sizeof(text));
        FormatWithText(text, c.capacity, "[%s]\r\n", c.argument);
        EXPECT_STREQ(text, c.expected) << "capacity " << c.capacity;
        EXPECT_EQ(text[c.capacity], 'x') << "capacity " << c.capacity;
    }
}

TEST(PathText, LeadBytesAreThoseOfCodePage932)
{
    for (int value = 0; value < 256; ++value)
        EXPECT_EQ(IsLeadByte932((uint8_t)value), IsDBCSLeadByteEx(932, (BYTE)value) != FALSE) << value;
}

TEST(PathText, JoinAddsOneBackslashOnlyBetweenAFolderAndAName)
{
    struct Case { const char* folder; const char* name; size_t capacity; const char* joined; };
    const Case cases[] = {
        {"C:\\P\\", "a.txt", 260, "C:\\P\\a.txt"},
        {"C:\\P", "a.txt", 260, "C:\\P\\a.txt"},
        {"C:\\ソ", "a", 260, "C:\\ソ\\a"},  // ソ ends in the byte of a backslash
        {"", "a.txt", 260, "a.txt"},
        {"C:\\P", "a", 7, "C:\\P\\a"},   // 6 bytes and the terminator fill it
        {"C:\\P", "ab", 7, ""},           // one byte over: refused, destination empty
    };
    for (const Case& c : cases) {
        char joined[300];
        memset(joined, '#', sizeof(joined));
        EXPECT_EQ(JoinPath(joined, c.capacity, c.folder, c.name), c.joined[0] != '\0') << c.folder << " + " << c.name;
        EXPECT_STREQ(joined, c.joined);
        EXPECT_EQ(joined[c.capacity], '#') << "written past the buffer";
    }
}

TEST(FileIo, ExactReadsAndWrites)
{
    TempFolder folder;
    std::string path = folder / "f.bin";
    HANDLE out = CreateForWrite(path.c_str(), 0);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteExact(out, "abcdef", 6));
    CloseHandle(out);
    EXPECT_TRUE(FileExists(path.c_str()));
    EXPECT_TRUE(FileExists(folder.path().substr(0, folder.path().size() - 1).c_str()));  // folders too
    EXPECT_FALSE(FileExists((folder / "missing").c_str()));

    ScopedHandle in(OpenForRead(path.c_str(), 0));
    ASSERT_TRUE(in.IsValid());
    char buffer[8];
    ASSERT_TRUE(SeekTo(in.handle, 2));
    EXPECT_TRUE(ReadExact(in.handle, buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "cde");
    EXPECT_FALSE(ReadExact(in.handle, buffer, 2));  // only one byte left: a short read fails
    EXPECT_EQ(OpenForRead((folder / "missing").c_str(), 0), INVALID_HANDLE_VALUE);
}

// Sources over a file, memory and part of another read exactly what they are asked or fail; a read
// of 0 bytes succeeds anywhere, as it does on a file.
TEST(ByteStreams, SourcesReadExactlyOrFailAlike)
{
    TempFolder folder;
    const std::string path = folder / "f.bin";
    WriteFileText(path, "0123456789");
    ScopedHandle handle(OpenForRead(path.c_str(), 0));
    ASSERT_TRUE(handle.IsValid());
    ByteSource file, memory;
    ASSERT_TRUE(FileSourceInit(&file, handle.handle));
    MemorySourceInit(&memory, "0123456789", 10);
    ByteWindow window;
    WindowSourceInit(&window, &memory, 3, 0xFFFFFFFFu);
    ByteWindow limited;
    WindowSourceInit(&limited, &file, 3, 4);
    EXPECT_EQ(file.size, 10u);
    EXPECT_EQ(window.source.size, 7u);
    EXPECT_EQ(limited.source.size, 4u);

    struct Case { uint32_t position, size; bool read; };
    const Case cases[] = {{0, 4, true}, {6, 4, true}, {7, 4, false}, {10, 1, false}, {100, 0, true},
                          {0xFFFFFFF0u, 32, false}};
    for (ByteSource* source : {&file, &memory}) {
        for (const Case& c : cases) {
            char buffer[32] = "";
            EXPECT_EQ(SourceRead(source, c.position, buffer, c.size) != 0, c.read) << c.position << "+" << c.size;
            if (c.read && c.size > 0)
                EXPECT_EQ(std::string(buffer, c.size), std::string("0123456789").substr(c.position, c.size));
        }
    }
    char buffer[8] = "";
    EXPECT_TRUE(SourceRead(&window.source, 2, buffer, 5));
    EXPECT_EQ(std::string(buffer, 5), "56789");
    EXPECT_FALSE(SourceRead(&window.source, 3, buffer, 5));
    EXPECT_TRUE(SourceRead(&limited.source, 0, buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_FALSE(SourceRead(&limited.source, 1, buffer, 4));  // the file has it, the window not

    // Below the file's end no platform error is involved; a handle that cannot read says why.
    EXPECT_FALSE(SourceRead(&file, 8, buffer, 4));
    EXPECT_EQ(file.systemError, 0u);
    WriteFileText(folder / "w.bin", "0123456789");
    ScopedHandle writeOnly(
        CreateFileA((folder / "w.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writeOnly.IsValid());
    ByteSource unreadable;
    ASSERT_TRUE(FileSourceInit(&unreadable, writeOnly.handle));
    EXPECT_FALSE(SourceRead(&unreadable, 0, buffer, 1));
    EXPECT_EQ(unreadable.systemError, (DWORD)ERROR_ACCESS_DENIED);
    ByteWindow overUnreadable;
    WindowSourceInit(&overUnreadable, &unreadable, 0, 10);
    EXPECT_FALSE(SourceRead(&overUnreadable.source, 0, buffer, 1));
    EXPECT_EQ(overUnreadable.source.systemError, (DWORD)ERROR_ACCESS_DENIED);
}

TEST(ByteStreams, FileSinkCountsAndKeepsThePlatformsError)
{
    TempFolder folder;
    const std::string path = folder / "out.bin";
    ScopedHandle out(CreateForWrite(path.c_str(), 0));
    ByteSink sink;
    FileSinkInit(&sink, out.handle);
    EXPECT_TRUE(SinkWrite(&sink, "abc", 3));
    EXPECT_TRUE(SinkWrite(&sink, "", 0));
    EXPECT_TRUE(SinkWrite(&sink, "de", 2));
    EXPECT_EQ(sink.written, 5u);
    out.Close();
    EXPECT_EQ(ReadFileBytes(path), MakeBytes("abcde"));

    ScopedHandle readOnly(OpenForRead(path.c_str(), 0));
    ByteSink refused;
    FileSinkInit(&refused, readOnly.handle);
    EXPECT_FALSE(SinkWrite(&refused, "x", 1));
    EXPECT_EQ(refused.written, 0u);
    EXPECT_EQ(refused.systemError, (DWORD)ERROR_ACCESS_DENIED);
}

TEST(MessageTexts, FailureTextsCoverExactlyTheFailureCodes)
{
    EXPECT_EQ(FailureText(ERR_FIRST - 1), nullptr);
    EXPECT_EQ(FailureText(ERR_LAST + 1), nullptr);
    EXPECT_EQ(FailureText(RESULT_CANCELLED), nullptr);
    for (ResultCode code = ERR_FIRST; code <= ERR_LAST; ++code) {
        const char* text = FailureText(code);
        ASSERT_NE(text, nullptr) << std::hex << code;
        EXPECT_EQ(strncmp(text, "[エラー] ", strlen("[エラー] ")), 0) << std::hex << code;
        // Only the folder failure names the product, and the failure to find a version the versions.
        EXPECT_EQ(strstr(text, "%s") != nullptr, code == ERR_TARGET_FOLDER || code == ERR_NO_OLD_VERSION)
            << std::hex << code;
    }
}

// Which events add a log line, which of those name something, and which start work on a file.
TEST(MessageTexts, EventTextsByCode)
{
    struct Case { EventCode code; bool line, names, status; };
    const Case cases[] = {
        {EV_DONE, true, false, false},          {EV_FAILED, true, false, false},
        {EV_CANCELLED, true, false, false},     {EV_TARGET_RUNNING, true, true, false},
        {EV_READING_INFO, true, false, false},  {EV_SET_TITLE, false, false, false},
        {EV_SHOW_COPYRIGHT, false, false, false}, {EV_VERIFY_MD5_BEGIN, true, false, false},
        {EV_VERIFY_DATE_BEGIN, true, false, false}, {EV_VERIFY_MD5_FILE, true, true, false},
        {EV_VERIFY_DATE_FILE, true, true, false}, {EV_TARGET_FOLDER, true, true, false},
        {EV_UPDATING_FILE, true, true, true},   {EV_FILE_PROGRESS, false, false, false},
        {EV_TOTAL_PROGRESS, false, false, false}, {EV_ADDING_FILE, true, true, true},
        {EV_DELETING_FILE, true, true, true},   {EV_CHECKING_INTEGRITY, true, false, false},
        {EV_CHECKING_RUNNING, true, true, false}, {EV_SET_CAPTION, false, false, false},
        {EV_RECOVERY_BEGIN, true, false, false}, {EV_RECOVERING_FILE, true, true, true},
        {EV_RECOVERY_END, true, false, false},  {EV_RECOVERY_FAILED, true, true, false},
        {EV_VERSION_FOUND, true, true, false},  {EV_ALREADY_NEW, true, true, false},
    };
    for (const Case& c : cases) {
        const char* line = EventLogFormat(c.code);
        EXPECT_EQ(line != nullptr, c.line) << c.code;
        if (line != nullptr) {
            EXPECT_EQ(strstr(line, "%s") != nullptr, c.names) << c.code;
            EXPECT_STREQ(line + strlen(line) - 2, "\r\n") << c.code;
        }
        EXPECT_EQ(EventStatusFormat(c.code) != nullptr, c.status) << c.code;
    }
    EXPECT_EQ(EventLogFormat((EventCode)16), nullptr);
    EXPECT_EQ(EventLogFormat((EventCode)0x7FFF), nullptr);
}

// The whole text an event logs, as the dialog and the log file take it.
TEST(MessageTexts, EventLogTextFillsInWhatEachEventNames)
{
    const std::string title(259, 'T');  // the longest an AppState field holds
    char text[1024];
    const RunNames names = {title.c_str(), "1.0, 1.1", "C:\\x\\"};
    const RunNames plain = {"t", "", ""};
    ASSERT_TRUE(EventLogText(EV_FAILED, ERR_TARGET_FOLDER, &names, text, sizeof(text)));
    EXPECT_EQ(std::string(text), "[エラー] 差分を適用するフォルダの取得に失敗しました.\r\n"
                                 "[エラー] 「" + title + "」 がインストールされていないかもしれません。\r\n"
                                 "差分ファイルの適用中にエラーが発生しました.\r\n");
    ASSERT_TRUE(EventLogText(EV_FAILED, ERR_NO_OLD_VERSION, &names, text, sizeof(text)));
    EXPECT_STREQ(text, "[エラー] インストールされているファイルはどの旧バージョン(1.0, 1.1)とも一致しません.\r\n"
                       "差分ファイルの適用中にエラーが発生しました.\r\n");
    ASSERT_TRUE(EventLogText(EV_FAILED, 0x7FFF, &plain, text, sizeof(text)));
    EXPECT_STREQ(text, "差分ファイルの適用中にエラーが発生しました.\r\n");
    const RunNames product = {"t", "", "C:\\製品\\"};
    ASSERT_TRUE(EventLogText(EV_TARGET_FOLDER, (intptr_t)"ignored", &product, text, sizeof(text)));
    EXPECT_STREQ(text, "差分を適用するフォルダ [C:\\製品\\]\r\n");
    ASSERT_TRUE(EventLogText(EV_UPDATING_FILE, (intptr_t)"C:\\a.txt", &plain, text, sizeof(text)));
    EXPECT_STREQ(text, "[C:\\a.txt] 更新中です...\r\n");
    EXPECT_FALSE(EventLogText(EV_TOTAL_PROGRESS, 500, &plain, text, sizeof(text)));
    EXPECT_STREQ(text, "");
}
