// The updater on a system of any language. This program runs in every locale of the suite (the
// Japanese one, and English and Korean, code pages 1252 and 949: tests/e2e/CMakeLists.txt): a
// folder whose name code page 932 cannot write is updated, and rolled back after a failure,
// whether the registry, an INI file or /folder= names it; the log file stays code page 932.
#include "tests/e2e/driver.h"

#include <cstdlib>

using namespace e2e;
using namespace zevtest;

namespace {

const wchar_t kKoreanName[] = L"한국어 제품";
const char* const kRegistryKey = "Software\\ZevLocaleTest";

class KoreanFolder : public Scenario {
protected:
    void SetUp() override
    {
        product.Changed("readme.txt", MakeBytes("サンプル 1.0\r\n"), MakeBytes("サンプル 1.1\r\n新機能\r\n"));
        product.Changed("bin\\engine.dll", PatternBytes(3000, 1), PatternBytes(3300, 2));
        product.Folder("data");
        product.Added("data\\設定.ini", MakeBytes("[表示]\r\n文字=10\r\n"));
        product.Removed("old.txt", MakeBytes("obsolete"));
        koreanFolder = WideOf(temp.path()) + kKoreanName;
        logPath = WideOf(temp.path()) + L"로그 ログ.txt";
    }
    void TearDown() override { RegDeleteKeyA(HKEY_CURRENT_USER, kRegistryKey); }

    // The old tree, written where the test helpers can name it, then renamed to the Korean name.
    void BuildUnderKoreanName()
    {
        Build();
        ASSERT_TRUE(MoveFileW(WideOf(target.substr(0, target.size() - 1)).c_str(), koreanFolder.c_str()));
    }
    // Runs the update quietly with tail and gives its exit code; the folder is then renamed back.
    DWORD RunQuietly(const std::wstring& tail)
    {
        Process process(exe, L"/quiet \"/log=" + logPath + L"\" " + tail);
        EXPECT_TRUE(process.WaitForExit(kTimeoutMs));
        EXPECT_TRUE(MoveFileW(koreanFolder.c_str(), WideOf(target.substr(0, target.size() - 1)).c_str()));
        return process.ExitCode();
    }
    std::string LogText()
    {
        HANDLE file = CreateFileW(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "(no log)";
        char text[65536];
        DWORD read = 0;
        ReadFile(file, text, sizeof(text), &read, nullptr);
        CloseHandle(file);
        return std::string(text, read);
    }
    // The folder as the log shows it: 932 writes '?' for each character it has not.
    std::string ShownFolder() const { return temp.path() + "??? ??\\"; }

    std::wstring koreanFolder;
    std::wstring logPath;
};

}  // namespace

TEST(Locale, AnsiCodePageIsThatOfTheRun)
{
    const char* expected = getenv("ZEV_EXPECTED_ACP");
    EXPECT_EQ(GetACP(), expected != nullptr ? (UINT)atoi(expected) : 932u);
}

TEST_F(KoreanFolder, UpdatedThroughEverySourceOfTheFolder)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"Folder", 0, REG_SZ, (const BYTE*)koreanFolder.c_str(),
                             (DWORD)((koreanFolder.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::wstring ini = L"\xFEFF[Product]\r\nFolder=" + koreanFolder + L"\r\n";
    WriteFileBytes(temp / "product.ini",
                   Bytes((const uint8_t*)ini.data(), (const uint8_t*)(ini.data() + ini.size())));

    struct Source {
        const char* what;
        zev::FolderSource folder;
        std::wstring tail;
    };
    const Source sources[] = {
        {"registry", {FOLDER_REGISTRY, 1, kRegistryKey, "Folder", ""}, L""},
        {"INI file", {FOLDER_INI, BASE_FOLDER_NONE, temp / "product.ini", "Product", "Folder"}, L""},
        {"/folder=", {FOLDER_ASK, 0, "", "", ""}, L"\"/folder=" + koreanFolder + L"\""},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.what);
        RemoveTree(target);
        CreateDirectoryW(WideOf(target).c_str(), nullptr);
        definition.folder = source.folder;
        BuildUnderKoreanName();
        EXPECT_EQ(RunQuietly(source.tail), 0u) << LogText();
        EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
        // Every line that names a path shows what 932 can write of it.
        EXPECT_NE(LogText().find("差分を適用するフォルダ [" + ShownFolder() + "]"), std::string::npos) << LogText();
        EXPECT_NE(LogText().find("[" + ShownFolder() + "bin\\engine.dll] 更新中です..."), std::string::npos) << LogText();
        EXPECT_NE(LogText().find("[" + ShownFolder() + "data\\設定.ini] 新規に追加中です..."), std::string::npos)
            << LogText();
        EXPECT_NE(LogText().find("結果コード 0: 正常に終了しました"), std::string::npos) << LogText();
    }
}

// A folder stands where the update adds a file: the files already changed come back.
TEST_F(KoreanFolder, RolledBackAfterAFailure)
{
    definition.folder = {FOLDER_ASK, 0, "", "", ""};
    Build();
    ASSERT_TRUE(CreateDirectoryW(WideOf(target + "data\\設定.ini").c_str(), nullptr));
    const TreeSnapshot before = SnapshotTree(target);
    ASSERT_TRUE(MoveFileW(WideOf(target.substr(0, target.size() - 1)).c_str(), koreanFolder.c_str()));
    EXPECT_EQ(RunQuietly(L"\"/folder=" + koreanFolder + L"\""), 8u) << LogText();
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "");
    EXPECT_NE(LogText().find("結果コード 8: "), std::string::npos) << LogText();
}
