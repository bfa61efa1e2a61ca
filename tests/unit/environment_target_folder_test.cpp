// Target folder: base folders, the shell version, and the four folder sources read from a
// folder-source block, against the real registry, INI files and shell of the Wine prefix.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstring>
#include <string>

#include "environment/target_folder.h"
#include "support/file_io.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

namespace {

// Stands in for the folder dialog the worker hands in, and answers as the test arranges.
struct FakeAsk {
    // The result the fake hands back; the folder text is copied out only when this is RESULT_OK,
    // so the other answers leave the buffer as the resolver left it.
    ResultCode answer = RESULT_OK;
    std::string folder;
    int calls = 0;
    WCHAR* buffer = nullptr;  // where it was asked to put the folder
};

// Counts each call and keeps the buffer pointer so a test can check that the prompt writes
// straight into the application's target buffer; lstrcpynW stops at ZEV_MAX_PATH characters
// including the terminator.
ResultCode AskAsArranged(void* context, WCHAR* folder)
{
    FakeAsk* ask = (FakeAsk*)context;
    ++ask->calls;
    ask->buffer = folder;
    if (ask->answer == RESULT_OK) lstrcpynW(folder, WideOf(ask->folder).c_str(), ZEV_MAX_PATH);
    return ask->answer;
}

// Kind byte, base index byte, then the path as a string field, as the decoder reads a fixed-folder
// block.
Bytes FixedBlock(uint8_t base, const std::string& path) { return Concat({{FOLDER_FIXED, base}, StringField(path)}); }
// Root 1 reaches the key the registry fixture creates under HKEY_CURRENT_USER; root 2 does not
// find it, and roots from 4 up end the decode after the root byte.
Bytes RegistryBlock(uint8_t root, const std::string& key, const std::string& value)
{
    return Concat({{FOLDER_REGISTRY, root}, StringField(key), StringField(value)});
}
// The file is looked up under the chosen base; base 6 names no base, so the file field must then
// be an absolute path.
Bytes IniBlock(uint8_t base, const std::string& file, const std::string& section, const std::string& key)
{
    return Concat({{FOLDER_INI, base}, StringField(file), StringField(section), StringField(key)});
}

struct Outcome {
    ResultCode result;
    std::string folder;
    // The cursor position after decoding, so a decoder that reads past the block shows up as a
    // count larger than the block.
    DWORD consumed;  // bytes of the block read
};

struct Case {
    const char* what;
    Bytes block;
    ResultCode result;
    // Failure cases carry an empty folder, which is never compared.
    std::string folder;  // checked only for RESULT_OK
};

}  // namespace

class TargetFolderTest : public ::testing::Test {
protected:
    // Fixed, made-up paths replace the real base folders so each expected string can be written
    // out by hand; only the FixedPathOnTheRealBaseFolders test rebuilds them from the platform.
    void SetUp() override
    {
        InitAppState(&app_);
        ZeroMemory(&bases_, sizeof(bases_));
        SetBase(0, "C:\\windows");
        SetBase(1, "C:\\windows\\system32");
        SetBase(2, "C:\\Program Files");
        SetBase(3, "C:\\");
        std::string temp = temp_.path();
        // temp_.path() ends with a backslash, so removing it gives entry 4 a base that the
        // resolver must join with a backslash of its own.
        temp.pop_back();
        SetBase(4, temp);  // a real folder, without its trailing backslash
        // Entry 5 stays empty, as when the shell cannot supply a folder.
    }
    void TearDown() override { DestroyAppState(&app_); }
    // Writes the wide form of the path into one entry of the table; tests call it again to
    // override an entry from SetUp.
    void SetBase(int index, const std::string& path) { lstrcpyW(bases_.path[index], WideOf(path).c_str()); }

    // The block decoded as the worker decodes it, then resolved.
    Outcome Run(const Bytes& block)
    {
        // The block is copied so the trailing 0xEE sentinel can be added; if the decoder reads it,
        // consumed exceeds the block size and RunCases reports it.
        Bytes file = block;
        file.push_back(0xEE);  // whatever follows the block must stay unread
        ByteSource source;
        MemorySourceInit(&source, file.data(), (uint32_t)file.size());
        PackageCursor cursor = {&source, 0};
        // Seeded with other text so that a RESULT_OK outcome shows the resolver really wrote the
        // folder.
        lstrcpyW(app_.targetFolderWide, L"stale");
        FolderSourceBlock folder;
        ResultCode result = DecodeFolderSource(&cursor, &folder);
        // A decode error is returned unchanged and nothing is resolved, so a short block gives the
        // read error rather than a folder error.
        if (result == RESULT_OK) result = ResolveTargetFolder(&folder, &bases_, &prompt_, app_.targetFolderWide);
        return {result, TextOf(app_.targetFolderWide), cursor.position};
    }

    void RunCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            Outcome outcome = Run(c.block);
            EXPECT_EQ(outcome.result, c.result) << c.what;
            // On failure the buffer's content is left unspecified, so only the result code and the
            // bytes read are compared.
            if (c.result == RESULT_OK) EXPECT_EQ(outcome.folder, c.folder) << c.what;
            // Every field of the block is read before anything is done with it.
            EXPECT_EQ(outcome.consumed, c.block.size()) << c.what;
        }
    }

    AppState app_;
    BaseFolders bases_;
    TempFolder temp_;
    FakeAsk ask_;
    // Binds the fake to this fixture's ask_, so a test sets ask_ before Run and the resolver calls
    // AskAsArranged only through this prompt.
    FolderPrompt prompt_ = {AskAsArranged, &ask_};
};

TEST(BaseFolders, MatchThePlatformFolders)
{
    BaseFolders bases;
    // Filling with 'x' means an entry that BuildBaseFolders left unwritten cannot match any
    // platform folder.
    memset(&bases, 'x', sizeof(bases));
    BuildBaseFolders(NULL, &bases);

    WCHAR expected[MAX_PATH];
    GetWindowsDirectoryW(expected, MAX_PATH);
    EXPECT_STREQ(bases.path[BASE_FOLDER_WINDOWS], expected);
    GetSystemDirectoryW(expected, MAX_PATH);
    EXPECT_STREQ(bases.path[BASE_FOLDER_SYSTEM], expected);
    // This platform's shell is version 5 or later, so the program-files folder comes from the shell.
    VS_FIXEDFILEINFO shell;
    GetShellVersion("shell32.dll", &shell);
    // The major version sits in the high word of dwFileVersionMS, so 0x00050000 is version 5.0.
    ASSERT_GE(shell.dwFileVersionMS, 0x00050000u);
    const struct { int index; int csidl; } shellFolders[] = {
        {BASE_FOLDER_PROGRAM_FILES, CSIDL_PROGRAM_FILES},
        {BASE_FOLDER_DESKTOP, CSIDL_DESKTOPDIRECTORY},
        {BASE_FOLDER_PERSONAL, CSIDL_PERSONAL},
    };
    // Entries are kept as the shell gives them, which may or may not end with a backslash.
    auto trimmed = [](std::wstring path) {
        if (!path.empty() && path.back() == L'\\') path.pop_back();
        return path;
    };
    for (const auto& f : shellFolders) {
        ASSERT_EQ(SHGetFolderPathW(nullptr, f.csidl, nullptr, 0, expected), S_OK);
        EXPECT_EQ(trimmed(bases.path[f.index]), trimmed(expected)) << "entry " << f.index;
    }
    // The drive-root entry follows the Windows folder's drive: a Windows folder of "C:\windows"
    // gives "C:\".
    WCHAR root[4] = {bases.path[BASE_FOLDER_WINDOWS][0], L':', L'\\', 0};
    EXPECT_STREQ(bases.path[BASE_FOLDER_DRIVE_ROOT], root);
}

TEST(ShellVersion, FileWithoutVersionResourceCountsAsZero)
{
    TempFolder temp;
    WriteFileText(temp / "plain.dll", "no version resource here");
    // A file with no version resource, a file that does not exist and a built binary must each
    // give an all-zero VS_FIXEDFILEINFO.
    const std::string files[] = {temp / "plain.dll", temp / "missing.dll", BinaryPath("tests/fake_product.exe")};
    for (const std::string& file : files) {
        VS_FIXEDFILEINFO info;
        // The 0xCC fill shows that every byte was overwritten with zero, not merely left alone.
        memset(&info, 0xCC, sizeof(info));
        GetShellVersion(file.c_str(), &info);
        VS_FIXEDFILEINFO zero;
        ZeroMemory(&zero, sizeof(zero));
        EXPECT_EQ(memcmp(&info, &zero, sizeof(info)), 0) << file;
    }
    VS_FIXEDFILEINFO shell;
    GetShellVersion("shell32.dll", &shell);
    // 0xFEEF04BD is the signature every VS_FIXEDFILEINFO carries, so a real version resource was
    // read.
    EXPECT_EQ(shell.dwSignature, 0xFEEF04BDu);
}

TEST_F(TargetFolderTest, FixedPathUnderEveryKindOfBase)
{
    const std::string longBase(250, 'b');
    // Entry 1 becomes 253 bytes, 3 of "C:\" plus 250, so base and path together can reach the
    // 259-byte limit.
    SetBase(1, "C:\\" + longBase);
    // Index 6 lies outside the table and 0xFF is BASE_FOLDER_NONE; both take the path as it
    // stands, as does the empty entry 5, and with no base an empty path is refused. The too-long
    // case needs 253 + 1 + 10 + 1 = 265 bytes.
    RunCases({
                 {"base without backslash", FixedBlock(0, "Game"), RESULT_OK, "C:\\windows\\Game\\"},
                 {"drive root: no doubled backslash", FixedBlock(3, "Game"), RESULT_OK, "C:\\Game\\"},
                 {"path ending with backslash", FixedBlock(2, "Game\\"), RESULT_OK, "C:\\Program Files\\Game\\"},
                 {"empty path under a base", FixedBlock(0, ""), RESULT_OK, "C:\\windows\\"},
                 {"empty path under a root", FixedBlock(3, ""), RESULT_OK, "C:\\"},
                 {"no base, absolute path", FixedBlock(6, "D:\\Apps\\Prod"), RESULT_OK, "D:\\Apps\\Prod\\"},
                 {"no base (0xFF)", FixedBlock(BASE_FOLDER_NONE, "E:\\"), RESULT_OK, "E:\\"},
                 {"no base, empty path", FixedBlock(6, ""), ERR_TARGET_FOLDER, ""},
                 {"empty base entry counts as no base", FixedBlock(5, "D:\\X"), RESULT_OK, "D:\\X\\"},
                 {"empty base entry, empty path", FixedBlock(5, ""), ERR_TARGET_FOLDER, ""},
                 {"base and path too long together", FixedBlock(1, std::string(10, 'n')), ERR_TARGET_FOLDER, ""},
             });
    // The limit reached through a base: 3 + 250 + 1 + 4 bytes + final backslash = 259.
    Outcome fits = Run(FixedBlock(1, "abcd"));
    EXPECT_EQ(fits.result, RESULT_OK);
    EXPECT_EQ(fits.folder, "C:\\" + longBase + "\\abcd\\");
    // One more character makes 260 bytes, one past the limit, so the folder is refused rather than
    // cut short.
    EXPECT_EQ(Run(FixedBlock(1, "abcde")).result, ERR_TARGET_FOLDER);
}

TEST_F(TargetFolderTest, FixedPathOnTheRealBaseFolders)
{
    // Entry 5 and the others are taken from the platform here, so every entry must be non-empty
    // for the expected path to be formed.
    BuildBaseFolders(NULL, &bases_);
    for (int index = 0; index < BASE_FOLDER_COUNT; ++index) {
        std::string base = TextOf(bases_.path[index]);
        ASSERT_FALSE(base.empty()) << "entry " << index;
        // Joins with exactly one backslash whether or not the platform gave the entry a trailing
        // one.
        std::string expected = base + (base.back() == '\\' ? "" : "\\") + "Game\\";
        Outcome outcome = Run(FixedBlock((uint8_t)index, "Game"));
        EXPECT_EQ(outcome.result, RESULT_OK) << "entry " << index;
        EXPECT_EQ(outcome.folder, expected) << "entry " << index;
    }
    char drive = (char)bases_.path[BASE_FOLDER_WINDOWS][0];
    EXPECT_EQ(Run(FixedBlock(BASE_FOLDER_DRIVE_ROOT, "Game")).folder, std::string(1, drive) + ":\\Game\\");
}

TEST_F(TargetFolderTest, UnknownKindEndsWithoutReadingFurther)
{
    // Kinds past the known ones are refused after the kind byte, so the length and path bytes that
    // follow stay unread.
    for (uint8_t kind : {4, 0x80, 0xFF}) {
        Outcome outcome = Run({kind, 3, 4, 'G', 'a', 'm', 'e'});
        EXPECT_EQ(outcome.result, ERR_TARGET_FOLDER) << int(kind);
        EXPECT_EQ(outcome.consumed, 1u) << int(kind);
    }
}

TEST_F(TargetFolderTest, ShortBlockIsAReadError)
{
    // Each block stops inside or before a field the kind needs: no kind byte, no base, a path
    // field whose length runs past the data, a registry block missing its key or its value name,
    // and an INI block missing its key.
    const Bytes blocks[] = {
        {},
        {FOLDER_FIXED},
        {FOLDER_FIXED, 0, 10, 'G', 'a'},
        {FOLDER_REGISTRY, 1},
        Concat({{FOLDER_REGISTRY, 1}, StringField("Software")}),
        Concat({{FOLDER_INI, 6}, StringField("a.ini"), StringField("s")}),
    };
    for (const Bytes& block : blocks) {
        ByteSource source;
        // No sentinel is added here, so the source ends exactly where the block does and a read
        // past it must fail.
        MemorySourceInit(&source, block.data(), (uint32_t)block.size());
        PackageCursor cursor = {&source, 0};
        FolderSourceBlock folder;
        EXPECT_EQ(DecodeFolderSource(&cursor, &folder), ERR_PACKAGE_READ) << block.size() << " bytes";
    }
}

TEST_F(TargetFolderTest, AskUsesTheFolderPromptHandedIn)
{
    // An answer without a backslash gets one; the cancelled result passes through; any other
    // failure from the prompt becomes ERR_TARGET_FOLDER.
    const struct { ResultCode answer; const char* folder; ResultCode result; const char* expected; } cases[] = {
        {RESULT_OK, "D:\\Chosen", RESULT_OK, "D:\\Chosen\\"},
        {RESULT_OK, "E:\\", RESULT_OK, "E:\\"},
        {RESULT_CANCELLED, "", RESULT_CANCELLED, nullptr},
        {ERR_PACKAGE_OPEN, "", ERR_TARGET_FOLDER, nullptr},  // no one could be asked
    };
    for (const auto& c : cases) {
        // A fresh fake for each case, so calls counts only this case's call and buffer is not left
        // from the case before.
        ask_ = FakeAsk();
        ask_.answer = c.answer;
        ask_.folder = c.folder;
        // An ask block is the kind byte alone.
        Outcome outcome = Run({FOLDER_ASK});
        EXPECT_EQ(outcome.result, c.result) << c.folder;
        EXPECT_EQ(outcome.consumed, 1u);
        EXPECT_EQ(ask_.calls, 1);
        EXPECT_EQ(ask_.buffer, app_.targetFolderWide);
        if (c.expected != nullptr) EXPECT_EQ(outcome.folder, c.expected);
    }
}

// Values under a key of HKEY_CURRENT_USER that the test creates and removes.
class RegistryFolderTest : public TargetFolderTest {
protected:
    void SetUp() override
    {
        TargetFolderTest::SetUp();
        // The process id keeps the key of one test process apart from another running at the same
        // time.
        keyPath_ = "Software\\ZevEnvironmentTest" + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // Each value set through SetValue is removed first, then the key itself.
        for (const std::string& name : names_) RegDeleteValueA(key_, name.c_str());
        RegCloseKey(key_);
        RegDeleteKeyA(HKEY_CURRENT_USER, keyPath_.c_str());
        TargetFolderTest::TearDown();
    }
    void SetValue(const std::string& name, DWORD type, const std::string& data)
    {
        // The data size is taken as given, so a value is stored with a terminator only if the
        // caller includes one.
        ASSERT_EQ(RegSetValueExA(key_, name.c_str(), 0, type, (const BYTE*)data.data(), (DWORD)data.size()),
                  ERROR_SUCCESS);
        names_.push_back(name);
    }
    // The appended terminator is counted in the stored size, as REG_SZ data normally is.
    void SetText(const std::string& name, const std::string& text) { SetValue(name, REG_SZ, text + '\0'); }

    std::string keyPath_;
    HKEY key_ = nullptr;
    std::vector<std::string> names_;
};

TEST_F(RegistryFolderTest, ReadsTheValueAndEndsItWithOneBackslash)
{
    // 3 bytes of "D:\" plus 255 makes 258 bytes.
    const std::string of258 = "D:\\" + std::string(255, 'r');
    SetText("Plain", "D:\\Prod");
    SetText("Slash", "D:\\Prod\\");
    SetText("Empty", "");
    SetText("", "D:\\Default");
    SetText("Fits", of258);                       // 258 bytes, 259 with the backslash
    SetText("NoRoom", of258 + "s");               // 259 bytes fit the buffer, the backslash does not
    SetText("EndsFull", of258 + "\\");            // 259 bytes ending with a backslash: kept as it is
    SetText("TooLong", of258 + "\\tail");        // more than the buffer holds
    // REG_BINARY is used to store exactly 260 bytes with no terminator, which a REG_SZ helper
    // would add.
    SetValue("Unterminated", REG_BINARY, std::string(260, 'U'));  // fills the buffer, no terminator
    SetValue("Expand", REG_EXPAND_SZ, std::string("%SystemDrive%\\P") + '\0');
    const std::string& key = keyPath_;
    // The Expand case shows that REG_EXPAND_SZ text is returned as stored, with its variable
    // unexpanded.
    RunCases({
                 {"without backslash", RegistryBlock(1, key, "Plain"), RESULT_OK, "D:\\Prod\\"},
                 {"with backslash", RegistryBlock(1, key, "Slash"), RESULT_OK, "D:\\Prod\\"},
                 {"default value", RegistryBlock(1, key, ""), RESULT_OK, "D:\\Default\\"},
                 {"not expanded", RegistryBlock(1, key, "Expand"), RESULT_OK, "%SystemDrive%\\P\\"},
                 {"259 bytes with backslash", RegistryBlock(1, key, "Fits"), RESULT_OK, of258 + "\\"},
                 {"259 bytes ending with backslash", RegistryBlock(1, key, "EndsFull"), RESULT_OK, of258 + "\\"},
                 {"no room for the backslash", RegistryBlock(1, key, "NoRoom"), ERR_TARGET_FOLDER, ""},
                 {"longer than 260 bytes", RegistryBlock(1, key, "TooLong"), ERR_TARGET_FOLDER, ""},
                 {"260 bytes without terminator", RegistryBlock(1, key, "Unterminated"), ERR_TARGET_FOLDER, ""},
                 {"empty value", RegistryBlock(1, key, "Empty"), ERR_TARGET_FOLDER, ""},
                 {"missing value", RegistryBlock(1, key, "Missing"), ERR_TARGET_FOLDER, ""},
                 {"missing key", RegistryBlock(1, key + "\\Missing", "Plain"), ERR_TARGET_FOLDER, ""},
                 {"same path under HKEY_LOCAL_MACHINE", RegistryBlock(2, key, "Plain"), ERR_TARGET_FOLDER, ""},
             });
    // A failed value never leaves an unterminated text behind.
    Run(RegistryBlock(1, key, "Unterminated"));
    // Even the failed read of 260 unterminated bytes must leave a terminator within the buffer.
    EXPECT_LT((size_t)lstrlenW(app_.targetFolderWide), (size_t)ZEV_MAX_PATH);
}

TEST_F(RegistryFolderTest, RootOutsideTheTableEndsAfterTheRootByte)
{
    SetText("Plain", "D:\\Prod");
    // Root 4 and 0xFF are outside the root table, so decoding stops after the kind and root bytes
    // and the key fields are never read.
    for (uint8_t root : {4, 0xFF}) {
        Outcome outcome = Run(RegistryBlock(root, keyPath_, "Plain"));
        EXPECT_EQ(outcome.result, ERR_TARGET_FOLDER) << int(root);
        EXPECT_EQ(outcome.consumed, 2u) << int(root);
    }
}

TEST_F(TargetFolderTest, IniEntryUnderABaseOrAlone)
{
    const std::string of258 = "D:\\" + std::string(255, 'i');
    // Each key holds one case: a value with and without a backslash, an empty value, and values of
    // 258, 259 and more bytes.
    WriteFileText(temp_ / "product.ini",
                  "[Product]\r\nFolder=D:\\Prod\r\nSlash=D:\\Prod\\\r\nEmpty=\r\n"
                  "Fits=" + of258 + "\r\nNoRoom=" + of258 + "n\r\n"
                  // Cut to the 259 bytes a folder holds, this would end with a backslash.
                  "TooLong=" + of258 + "\\tail\r\n");
    // An absolute path is used with base 6, where no base is joined.
    const std::string absolute = temp_ / "product.ini";
    // Entry 3 now ends with a backslash, so the file name must be appended without doubling it;
    // entry 0 points at a folder with no product.ini, giving the wrong-base case.
    SetBase(3, temp_.path());  // a base that ends with a backslash
    RunCases({
                 {"base without backslash", IniBlock(4, "product.ini", "Product", "Folder"), RESULT_OK, "D:\\Prod\\"},
                 {"base with backslash", IniBlock(3, "product.ini", "Product", "Slash"), RESULT_OK, "D:\\Prod\\"},
                 {"absolute path, no base", IniBlock(6, absolute, "Product", "Folder"), RESULT_OK, "D:\\Prod\\"},
                 {"259 bytes with backslash", IniBlock(4, "product.ini", "Product", "Fits"), RESULT_OK, of258 + "\\"},
                 {"no room for the backslash", IniBlock(4, "product.ini", "Product", "NoRoom"), ERR_TARGET_FOLDER, ""},
                 {"not cut short", IniBlock(4, "product.ini", "Product", "TooLong"), ERR_TARGET_FOLDER, ""},
                 {"empty value", IniBlock(4, "product.ini", "Product", "Empty"), ERR_TARGET_FOLDER, ""},
                 {"missing key", IniBlock(4, "product.ini", "Product", "Nothing"), ERR_TARGET_FOLDER, ""},
                 {"missing section", IniBlock(4, "product.ini", "Other", "Folder"), ERR_TARGET_FOLDER, ""},
                 {"missing file", IniBlock(4, "absent.ini", "Product", "Folder"), ERR_TARGET_FOLDER, ""},
                 {"wrong base", IniBlock(0, "product.ini", "Product", "Folder"), ERR_TARGET_FOLDER, ""},
             });
}

// A folder that code page 932 cannot write arrives whole from the registry and from a UTF-16
// INI file; a value stored as bytes is still taken for 932 text, as the ANSI calls returned it.
TEST_F(RegistryFolderTest, FolderOfAnyCharactersFromTheRegistryAndAnIniFile)
{
    const std::wstring korean = L"D:\\제품 폴더\\한국어";
    // Written through the wide call so the value keeps characters code page 932 cannot hold; the
    // size counts the terminator in bytes.
    ASSERT_EQ(RegSetValueExW(key_, L"Korean", 0, REG_SZ, (const BYTE*)korean.c_str(),
                             (DWORD)((korean.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    names_.push_back("Korean");
    // Bytes stored as REG_BINARY carry no declared encoding; the expectation is that they are read
    // as code page 932 text.
    SetValue("Bytes", REG_BINARY, std::string("D:\\製品") + '\0');
    // U+FEFF comes first in the file as written, marking it as UTF-16, and the value ends with a
    // backslash that must not be doubled.
    const std::wstring ini = L"\xFEFF[Product]\r\nFolder=" + korean + L"\\\r\n";
    // The wide string's code units are written as they sit in memory, so the file is UTF-16 in the
    // platform's byte order.
    WriteFileBytes(temp_ / "unicode.ini", Bytes((const uint8_t*)ini.data(), (const uint8_t*)(ini.data() + ini.size())));

    // The result is compared as wide text with EXPECT_STREQ so no character is lost in a
    // conversion back to bytes; the registry value gains its backslash, the INI value keeps its
    // own.
    for (const Bytes& block : {RegistryBlock(1, keyPath_, "Korean"), IniBlock(4, "unicode.ini", "Product", "Folder")}) {
        lstrcpyW(app_.targetFolderWide, L"stale");
        ByteSource source;
        MemorySourceInit(&source, block.data(), (uint32_t)block.size());
        PackageCursor cursor = {&source, 0};
        FolderSourceBlock folder;
        ASSERT_EQ(DecodeFolderSource(&cursor, &folder), RESULT_OK);
        EXPECT_EQ(ResolveTargetFolder(&folder, &bases_, &prompt_, app_.targetFolderWide), RESULT_OK);
        EXPECT_STREQ(app_.targetFolderWide, (korean + L"\\").c_str());
    }
    Outcome bytes = Run(RegistryBlock(1, keyPath_, "Bytes"));
    EXPECT_EQ(bytes.result, RESULT_OK);
    EXPECT_EQ(bytes.folder, "D:\\製品\\");
}
