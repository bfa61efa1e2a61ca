// Shared helpers: code page, MD5, pointer list, journal, progress value, bounded path text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/file_io.h"
#include "support/md5.h"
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
    EXPECT_EQ(PtrListCount(nullptr), -1);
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
    EXPECT_EQ(JournalCount(nullptr), -1);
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
    for (const Case& c : cases) EXPECT_EQ(IsNameInsideFolder(c.name) != FALSE, c.inside) << c.name;
}

TEST(FileIo, ExactReadsWritesAndSeeks)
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
    EXPECT_TRUE(SeekAbsolute(in.handle, 2));
    EXPECT_TRUE(ReadExact(in.handle, buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "cde");
    DWORD position = 0;
    EXPECT_TRUE(GetPosition(in.handle, &position));
    EXPECT_EQ(position, 5u);
    EXPECT_FALSE(ReadExact(in.handle, buffer, 2));  // only one byte left: a short read fails
    EXPECT_FALSE(SeekAbsolute(in.handle, 0x80000000u));
    EXPECT_EQ(OpenForRead((folder / "missing").c_str(), 0), INVALID_HANDLE_VALUE);
}
