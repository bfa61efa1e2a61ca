// Code page 932 against UTF-16: the conversions every text and name goes through, the wide path
// helpers at their limits, and the wide file helpers on a folder 932 cannot name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/code_page.h"
#include "support/file_io.h"
#include "support/folder_path.h"
#include "support/wide_path.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

std::wstring Repeat(const wchar_t* piece, int count)
{
    std::wstring text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

std::wstring AnsiToWide(const std::string& text)
{
    wchar_t wide[1024];
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 1024);
    return wide;
}

}  // namespace

TEST(CodePage, TheSystemHasTheJapaneseTables)
{
    EXPECT_EQ(TextCodePage(), 932u);
}

TEST(CodePage, TextsConvertBothWaysExactly)
{
    WCHAR wide[16];
    ASSERT_TRUE(TextToWide("全体 ソ表", wide, 16));
    EXPECT_STREQ(wide, L"全体 ソ表");
    char text[16];
    ASSERT_TRUE(WideToText(L"全体 ソ表", text, sizeof(text)));
    EXPECT_STREQ(text, "全体 ソ表");
    // An invalid sequence (a lead byte with no second byte) converts to nothing.
    EXPECT_FALSE(TextToWide("a\x81", wide, 16));
    EXPECT_STREQ(wide, L"");
}

// Nothing is replaced silently: a character without a 932 form, or one that only a best-fit
// mapping would turn into a look-alike, refuses the whole text.
TEST(CodePage, WideTextThat932CannotWriteIsRefused)
{
    char text[16];
    for (const wchar_t* wide : {L"한국", L"café", L"a\xD83D\xDE00"}) {
        memset(text, 'x', sizeof(text));
        EXPECT_FALSE(WideToText(wide, text, sizeof(text)));
        EXPECT_STREQ(text, "");
    }
}

TEST(CodePage, ConversionsStopAtTheirCapacity)
{
    WCHAR wide[3];
    EXPECT_TRUE(TextToWide("全体", wide, 3));  // two units and the terminator
    EXPECT_FALSE(TextToWide("全体a", wide, 3));
    char text[6];
    memset(text, 'x', sizeof(text));
    EXPECT_TRUE(WideToText(L"全体", text, 5));  // four bytes and the terminator
    EXPECT_FALSE(WideToText(L"全体a", text, 5));
    EXPECT_EQ(text[5], 'x');
}

TEST(CodePage, ShownTextMarksWhat932CannotWriteAndCutsAtCharacters)
{
    char text[64];
    WideToShownText(L"C:\\한국\\全体\\café", text, sizeof(text));
    EXPECT_STREQ(text, "C:\\??\\全体\\caf?");
    const struct {
        size_t capacity;
        const char* shown;
    } cases[] = {{5, "全体"}, {4, "全"}, {3, "全"}, {2, ""}, {1, ""}};
    for (const auto& c : cases) {
        memset(text, 'x', sizeof(text));
        WideToShownText(L"全体", text, c.capacity);
        EXPECT_STREQ(text, c.shown) << c.capacity;
        EXPECT_EQ(text[c.capacity], 'x') << c.capacity;
    }
    // Longer than one piece of the conversion: every character arrives.
    static char longText[1024];
    WideToShownText(Repeat(L"あ한", 200).c_str(), longText, sizeof(longText));
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "あ?";
    EXPECT_EQ(std::string(longText), expected);
}

// A full path is limited to MAX_PATH UTF-16 units with the terminator, whatever its characters
// take in 932: a folder of 200 Korean syllables and a name of 55 Japanese ones (110 bytes in the
// package) make 259 units, and fit.
TEST(WidePath, JoinsUpToMaxPathUnits)
{
    std::wstring folder = L"C:\\" + Repeat(L"한", 200);
    std::string name;
    for (int i = 0; i < 55; ++i) name += "あ";
    WCHAR joined[MAX_PATH + 8];
    for (WCHAR& unit : joined) unit = L'#';
    ASSERT_TRUE(JoinFolderAndName(joined, MAX_PATH, folder.c_str(), name.c_str()));
    EXPECT_EQ(lstrlenW(joined), MAX_PATH - 1);
    EXPECT_EQ(std::wstring(joined), folder + L"\\" + Repeat(L"あ", 55));
    EXPECT_EQ(joined[MAX_PATH], L'#');
    EXPECT_FALSE(JoinFolderAndName(joined, MAX_PATH, folder.c_str(), (name + "a").c_str()));
    EXPECT_STREQ(joined, L"");
    EXPECT_EQ(joined[MAX_PATH], L'#');

    EXPECT_TRUE(JoinFolderAndName(joined, MAX_PATH, L"C:\\P\\", "a.txt"));
    EXPECT_STREQ(joined, L"C:\\P\\a.txt");
    EXPECT_TRUE(JoinFolderAndName(joined, MAX_PATH, L"", "a.txt"));
    EXPECT_STREQ(joined, L"a.txt");
    // ソ ends in the byte of a backslash; as a character it is none.
    EXPECT_TRUE(JoinFolderAndName(joined, MAX_PATH, L"C:\\ソ", "表"));
    EXPECT_STREQ(joined, L"C:\\ソ\\表");
    EXPECT_FALSE(JoinFolderAndName(joined, MAX_PATH, L"C:\\P", "a\x81"));
}

// A file of the target folder is limited by the file calls alone: MAX_PATH UTF-16 units with the
// terminator, whatever its text takes in 932. A folder of Japanese characters passes the 260 bytes
// the ANSI calls could name and still fits; one of emoji (two units each, one '?' in the text)
// reaches the limit with fewer characters than units.
TEST(FolderPath, FilesFitUpToMaxPathUnitsWhateverTheirText)
{
    const struct {
        const wchar_t* character;
        int units;  // of one character
    } cases[] = {{L"a", 1}, {L"あ", 1}, {L"한", 1}, {L"\xD83D\xDE00", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units << " first " << (int)c.character[0]);
        const std::wstring wide = L"C:\\" + Repeat(c.character, 200 / c.units) + L"\\";
        static char shown[PATH_TEXT_SIZE];
        ASSERT_TRUE(MakeShownFolder(wide.c_str(), shown));
        const FolderPath folder = {shown, wide.c_str()};
        const std::string name((size_t)(MAX_PATH - 1) - wide.size(), 'n');
        static FilePath path;
        ASSERT_TRUE(JoinFilePath(&path, &folder, name.c_str()));
        EXPECT_EQ(lstrlenW(path.wide), MAX_PATH - 1);
        EXPECT_EQ(std::wstring(path.wide), wide + std::wstring(name.begin(), name.end()));
        EXPECT_EQ(std::string(path.text), std::string(shown) + name);
        EXPECT_FALSE(JoinFilePath(&path, &folder, (name + "n").c_str()));
        EXPECT_STREQ(path.wide, L"");
        EXPECT_STREQ(path.text, "");
    }
    // A folder given by its text alone is held to the same limit.
    const std::string text = "C:\\" + std::string(200, 'a') + "\\";
    const FolderPath folder = {text.c_str(), nullptr};
    static FilePath path;
    EXPECT_TRUE(JoinFilePath(&path, &folder, std::string(MAX_PATH - 1 - text.size(), 'n').c_str()));
    EXPECT_FALSE(JoinFilePath(&path, &folder, std::string(MAX_PATH - text.size(), 'n').c_str()));
}

// The longest folder the file calls can name, in double-byte characters only, has its text.
TEST(FolderPath, ShownFolderTakesAnyFolderTheFileCallsCanName)
{
    const std::wstring wide = L"C:\\" + Repeat(L"あ", MAX_PATH - 5) + L"\\";
    static char shown[PATH_TEXT_SIZE];
    ASSERT_TRUE(MakeShownFolder(wide.c_str(), shown));
    EXPECT_EQ(strlen(shown), 2u * (MAX_PATH - 5) + 4);
    const wchar_t* korean = L"C:\\한\\";  // outside the macro, whose text is 932
    EXPECT_TRUE(MakeShownFolder(korean, shown));
    EXPECT_STREQ(shown, "C:\\?\\");
}

TEST(WidePath, CopiesAndAppendsOnlyWhatFits)
{
    WCHAR buffer[4] = L"";
    EXPECT_TRUE(CopyWide(buffer, 4, L"abc"));
    EXPECT_FALSE(CopyWide(buffer, 4, L"abcd"));
    EXPECT_STREQ(buffer, L"abc");
    EXPECT_FALSE(AppendWide(buffer, 4, L"d"));
    EXPECT_FALSE(AppendBackslashIfMissingW(buffer, 4));
    WCHAR root[4] = L"C:\\";
    EXPECT_TRUE(AppendBackslashIfMissingW(root, 4));
    EXPECT_STREQ(root, L"C:\\");
}

// The whole life of a file the update touches, in a folder whose name 932 cannot write.
TEST(FileIo, WideHelpersReachAFolderOfAnyName)
{
    TempFolder temp;
    std::wstring folder = AnsiToWide(temp.path()) + L"한국어 폴더\\";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
    std::wstring file = folder + L"데이터.bin";
    std::wstring backup = folder + L"데이터.bin.1.0.old";

    HANDLE out = CreateForWriteW(file.c_str(), 0);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteExact(out, "abc", 3));
    CloseHandle(out);
    EXPECT_TRUE(FileExistsW(file.c_str()));
    EXPECT_TRUE(FileExistsW(folder.substr(0, folder.size() - 1).c_str()));
    EXPECT_EQ(PathAttributesW(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);

    EXPECT_TRUE(MovePathW(file.c_str(), backup.c_str()));
    EXPECT_FALSE(FileExistsW(file.c_str()));
    HANDLE in = OpenForReadW(backup.c_str(), 0);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    char read[3];
    EXPECT_TRUE(ReadExact(in, read, 3));
    EXPECT_EQ(memcmp(read, "abc", 3), 0);
    CloseHandle(in);

    // A move never replaces a file.
    HANDLE again = CreateForWriteW(file.c_str(), 0);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    EXPECT_FALSE(MovePathW(backup.c_str(), file.c_str()));
    EXPECT_TRUE(DeletePathW(file.c_str()));
    EXPECT_TRUE(DeletePathW(backup.c_str()));
    EXPECT_FALSE(FileExistsW(backup.c_str()));
    EXPECT_EQ(PathAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(OpenForReadW(backup.c_str(), 0), INVALID_HANDLE_VALUE);
    RemoveDirectoryW(folder.c_str());
}
