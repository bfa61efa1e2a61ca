// The password, folder and document dialogs, driven from a second thread as a user would.
#include <gtest/gtest.h>

#include <tuple>

#include <shlobj.h>

#include <cstring>
#include <string>

#include "support/md5.h"
#include "tests/helpers/test_support.h"
#include "tests/unit/ui_test_util.h"
#include "ui/document_dialog.h"
#include "ui/folder_dialog.h"
#include "ui/password_dialog.h"
#include "ui/resource_ids.h"

using namespace zevtest;
using namespace uitest;

namespace {

const char kPasswordCaption[] = "パスワード入力";
const char kFolderCaption[] = "差分適用フォルダ入力";
const char kDocumentCaption[] = "ドキュメント";
const char kWrongPassword[] = "パスワードが一致しません。\nパスワードを確認して再入力してください。";
const char kNoFolder[] = "差分適用フォルダが入力されていません。";
const char kMissingFolder[] = "差分適用フォルダが存在しません。";

class InputDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadDialogLibraries();
        InitAppState(&g_app);
    }
    void TearDown() override { DestroyAppState(&g_app); }

    void SetPassword(const std::string& password)
    {
        Md5Buffer(password.data(), password.size(), g_app.passwordDigest);
    }
};

// Answers the message box that the dialog raises and returns its text; the box must be owned by
// the dialog.
std::string AnswerMessageBox(DWORD threadId, HWND dialog)
{
    HWND box = WaitForMessageBox(threadId);
    if (box == NULL) return "(no message box)";
    EXPECT_EQ(GetWindow(box, GW_OWNER), dialog);
    std::string text = ItemText(box, MESSAGE_BOX_TEXT_ID);
    Click(box, IDOK);
    WaitGone(box);
    return text;
}

BOOL CALLBACK FindTreeView(HWND window, LPARAM data)
{
    if (ClassOf(window) != WC_TREEVIEWA) return TRUE;
    *(HWND*)data = window;
    return FALSE;
}

// After OK: a refusal would raise a box and keep the dialog open; answer it and cancel, so that a
// failing test ends instead of waiting for a user.
void CancelIfRefused(HWND dialog)
{
    HWND box = NULL;
    WaitUntil([&] {
        box = FindWindowA("#32770", "zev Self Extract Updater");
        return box != NULL || !IsWindow(dialog);
    });
    if (box == NULL) return;
    Click(box, IDOK);
    WaitGone(box);
    Click(dialog, IDCANCEL);
}

// The label of the folder selected in the folder picker's tree.
std::string SelectedTreeItem(HWND picker)
{
    HWND tree = NULL;
    EnumChildWindows(picker, FindTreeView, (LPARAM)&tree);
    if (tree == NULL) return "";
    char label[MAX_PATH] = "";
    TVITEMA item;
    ZeroMemory(&item, sizeof(item));
    item.mask = TVIF_TEXT;
    item.hItem = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    item.pszText = label;
    item.cchTextMax = sizeof(label);
    if (item.hItem == NULL || !SendMessageA(tree, TVM_GETITEMA, 0, (LPARAM)&item)) return "";
    return label;
}

void Type(HWND dialog, int id, const std::string& text) { SetDlgItemTextA(dialog, id, text.c_str()); }

// Types into the dialog's edit box and presses OK, as a user would; gives the dialog's answer.
template <typename Ask>
INT_PTR TypeAndAccept(const char* caption, int editId, const std::string& text, Ask ask)
{
    INT_PTR answer = -2;
    WithDriver(
        [&](DWORD threadId) {
            HWND dialog = WaitForDialog(threadId, caption);
            ASSERT_NE(dialog, (HWND)NULL);
            Type(dialog, editId, text);
            Click(dialog, IDOK);
            CancelIfRefused(dialog);
        },
        [&] { answer = ask(); });
    return answer;
}

TEST_F(InputDialogTest, PasswordWrongThenRight)
{
    SetPassword("Secret-1");
    std::string boxText, keptText;
    HWND owner = NULL;
    INT_PTR answer = -2;
    WithDriver(
        [&](DWORD threadId) {
            HWND dialog = WaitForDialog(threadId, kPasswordCaption);
            ASSERT_NE(dialog, (HWND)NULL);
            owner = GetWindow(dialog, GW_OWNER);
            Type(dialog, IDC_PASSWORD, "secret-1");  // case matters
            Click(dialog, IDOK);
            boxText = AnswerMessageBox(threadId, dialog);
            keptText = ItemText(dialog, IDC_PASSWORD);
            Type(dialog, IDC_PASSWORD, "Secret-1");
            Click(dialog, IDOK);
        },
        [&] { answer = AskPassword(NULL, g_app.passwordDigest); });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(boxText, kWrongPassword);
    EXPECT_EQ(keptText, "secret-1");
}

// The digest is of the password's 932 bytes: a Japanese password typed in UTF-16 matches, and one
// that 932 cannot write is refused, never changed into the '?' a lossy conversion would give.
TEST_F(InputDialogTest, PasswordIsHashedAsItsCodePage932Bytes)
{
    for (const auto& [stored, typed, answer] : {std::make_tuple("パス表", L"パス表", 0), std::make_tuple("?", L"한", 1)}) {
        SetPassword(stored);
        std::string boxText;
        INT_PTR result = -2;
        WithDriver(
            [&, typed = typed, answer = answer](DWORD threadId) {
                HWND dialog = WaitForDialog(threadId, kPasswordCaption);
                ASSERT_NE(dialog, (HWND)NULL);
                SetDlgItemTextW(dialog, IDC_PASSWORD, typed);
                Click(dialog, IDOK);
                if (answer == 0) return;
                boxText = AnswerMessageBox(threadId, dialog);
                Click(dialog, IDCANCEL);
            },
            [&] { result = AskPassword(NULL, g_app.passwordDigest); });
        EXPECT_EQ(result, answer) << stored;
        if (answer == 1) EXPECT_EQ(boxText, kWrongPassword);
    }
}

TEST_F(InputDialogTest, PasswordEmptyAndCancel)
{
    struct Case {
        const char* stored;
        bool cancel;
        INT_PTR answer;
    };
    // An empty entry is hashed as zero bytes: accepted only when that is the stored digest.
    const Case cases[] = {{"", false, 0}, {"x", true, 1}};
    for (const Case& c : cases) {
        SetPassword(c.stored);
        INT_PTR answer = -2;
        WithDriver(
            [&](DWORD threadId) {
                HWND dialog = WaitForDialog(threadId, kPasswordCaption);
                ASSERT_NE(dialog, (HWND)NULL);
                Click(dialog, c.cancel ? IDCANCEL : IDOK);
            },
            [&] { answer = AskPassword(NULL, g_app.passwordDigest); });
        EXPECT_EQ(answer, c.answer) << "stored \"" << c.stored << "\"";
    }
}

TEST_F(InputDialogTest, PasswordLongerThanBufferIsHashedFromItsFirst259Bytes)
{
    std::string typed(300, 'p');
    for (size_t i = 0; i < typed.size(); ++i) typed[i] = char('a' + i % 26);
    SetPassword(typed.substr(0, 259));
    EXPECT_EQ(TypeAndAccept(kPasswordCaption, IDC_PASSWORD, typed,
                            [] { return AskPassword(NULL, g_app.passwordDigest); }),
              0);
}

TEST_F(InputDialogTest, FolderEmptyThenTrailingBackslashRemoved)
{
    TempFolder temp;  // ends with a backslash
    std::string boxText;
    INT_PTR answer = -2;
    WithDriver(
        [&](DWORD threadId) {
            HWND dialog = WaitForDialog(threadId, kFolderCaption);
            ASSERT_NE(dialog, (HWND)NULL);
            Click(dialog, IDOK);
            boxText = AnswerMessageBox(threadId, dialog);
            Type(dialog, IDC_FOLDER, temp.path());
            Click(dialog, IDOK);
        },
        [&] { answer = AskTargetFolder(NULL, g_app.targetFolderWide); });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(boxText, kNoFolder);
    EXPECT_EQ(TextOf(g_app.targetFolderWide), temp.path().substr(0, temp.path().size() - 1));
}

// A folder whose name ends in a double-byte character with 0x5C as its second byte is typed
// whole: that byte is part of the name, not a separator to remove.
TEST_F(InputDialogTest, FolderEndingInDoubleByteBackslashIsKeptWhole)
{
    TempFolder temp;
    const std::string folder = temp / "\x83\x5c";  // ソ
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    EXPECT_EQ(TypeAndAccept(kFolderCaption, IDC_FOLDER, folder,
                            [] { return AskTargetFolder(NULL, g_app.targetFolderWide); }),
              0);
    EXPECT_EQ(TextOf(g_app.targetFolderWide), folder);
}

TEST_F(InputDialogTest, FolderMissingKeepsDialogOpenUntilCancel)
{
    TempFolder temp;
    const std::string missing = temp / "not-there\\";
    std::string boxText, shownAtStart;
    lstrcpyW(g_app.targetFolderWide, L"C:\\preset");
    INT_PTR answer = -2;
    WithDriver(
        [&](DWORD threadId) {
            HWND dialog = WaitForDialog(threadId, kFolderCaption);
            ASSERT_NE(dialog, (HWND)NULL);
            shownAtStart = ItemText(dialog, IDC_FOLDER);
            Type(dialog, IDC_FOLDER, missing);
            Click(dialog, IDOK);
            boxText = AnswerMessageBox(threadId, dialog);
            Click(dialog, IDCANCEL);
        },
        [&] { answer = AskTargetFolder(NULL, g_app.targetFolderWide); });
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(shownAtStart, "C:\\preset");
    EXPECT_EQ(boxText, kMissingFolder);
    // The text read stays in targetFolder, one trailing backslash removed.
    EXPECT_EQ(TextOf(g_app.targetFolderWide), temp / "not-there");
}

TEST_F(InputDialogTest, FolderAcceptsAnExistingFileToo)
{
    TempFolder temp;
    WriteFileText(temp / "file.txt", "x");
    INT_PTR answer = -2;
    WithDriver(
        [&](DWORD threadId) {
            HWND dialog = WaitForDialog(threadId, kFolderCaption);
            ASSERT_NE(dialog, (HWND)NULL);
            Type(dialog, IDC_FOLDER, temp / "file.txt");
            Click(dialog, IDOK);
        },
        [&] { answer = AskTargetFolder(NULL, g_app.targetFolderWide); });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(TextOf(g_app.targetFolderWide), temp / "file.txt");
}

// The picker is preselected with the typed folder: accepting it at once gives that folder back;
// cancelling it leaves the edit as it was.
TEST_F(InputDialogTest, BrowsePreselectsTypedFolderAndCancelKeepsEdit)
{
    TempFolder temp;
    CreateDirectoryA((temp / "picked").c_str(), NULL);
    const std::string picked = temp / "picked";
    std::string afterAccept, afterCancel;
    bool pickerOwnedByDialog = false;
    INT_PTR answer = -2;
    WithDriver(
        [&](DWORD threadId) {
            HWND dialog = WaitForDialog(threadId, kFolderCaption);
            ASSERT_NE(dialog, (HWND)NULL);
            Type(dialog, IDC_FOLDER, picked);
            // The picker expands its tree up to the preselected folder. Wine now and then drops a
            // selection asked for while the picker initialises, more often on a loaded machine (the
            // callback itself is checked below), so the selection is asked for again, a few times,
            // and where a picker still never shows it, the picker is opened once more.
            // The picker is the wide one on NT: it is asked in UTF-16.
            WCHAR widePicked[MAX_PATH];
            MultiByteToWideChar(932, 0, picked.c_str(), -1, widePicked, MAX_PATH);
            HWND picker = NULL;
            bool selected = false;
            for (int opening = 0; !selected && opening < 3; ++opening) {
                if (picker != NULL) {
                    Click(picker, IDCANCEL);
                    WaitGone(picker);
                }
                Click(dialog, IDC_BROWSE);
                picker = WaitForDialog(threadId, nullptr, dialog);
                ASSERT_NE(picker, (HWND)NULL);
                pickerOwnedByDialog = GetWindow(picker, GW_OWNER) == dialog;
                selected = WaitUntil([&] { return SelectedTreeItem(picker) == "picked"; }, 2000);
                for (int attempt = 0; !selected && attempt < 3; ++attempt) {
                    SendMessageW(picker, BFFM_SETSELECTIONW, TRUE, (LPARAM)widePicked);
                    selected = WaitUntil([&] { return SelectedTreeItem(picker) == "picked"; }, 2000);
                }
            }
            EXPECT_TRUE(selected);
            Click(picker, IDOK);
            WaitGone(picker);
            afterAccept = ItemText(dialog, IDC_FOLDER);

            Type(dialog, IDC_FOLDER, "C:\\typed");
            Click(dialog, IDC_BROWSE);
            picker = WaitForDialog(threadId, nullptr, dialog);
            ASSERT_NE(picker, (HWND)NULL);
            Click(picker, IDCANCEL);
            WaitGone(picker);
            afterCancel = ItemText(dialog, IDC_FOLDER);
            Click(dialog, IDCANCEL);
        },
        [&] { answer = AskTargetFolder(NULL, g_app.targetFolderWide); });
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(pickerOwnedByDialog);
    EXPECT_STRCASEEQ(afterAccept.c_str(), picked.c_str());
    EXPECT_EQ(afterCancel, "C:\\typed");
}

LRESULT CALLBACK RecordSelection(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == BFFM_SETSELECTIONW) {
        std::string* record = (std::string*)GetWindowLongPtrA(window, GWLP_USERDATA);
        *record += (wParam == TRUE ? "path:" : "pidl:") + TextOf((const WCHAR*)lParam) + ";";
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(BrowseFolderCallback, PreselectsTheInitialPathOnceInitialised)
{
    WNDCLASSA windowClass;
    ZeroMemory(&windowClass, sizeof(windowClass));
    windowClass.lpfnWndProc = RecordSelection;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "ZevPickerStandIn";
    RegisterClassA(&windowClass);
    HWND picker = CreateWindowA("ZevPickerStandIn", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    std::string record;
    SetWindowLongPtrA(picker, GWLP_USERDATA, (LONG_PTR)&record);
    const WCHAR* path = L"C:\\Program Files\\表示";
    EXPECT_EQ(BrowseFolderCallback(picker, BFFM_SELCHANGED, 0, (LPARAM)path), 0);
    EXPECT_EQ(record, "");
    EXPECT_EQ(BrowseFolderCallback(picker, BFFM_INITIALIZED, 0, (LPARAM)path), 0);
    EXPECT_EQ(record, "path:C:\\Program Files\\表示;");
    DestroyWindow(picker);
}

TEST_F(InputDialogTest, DocumentShowsTextAndIgnoresEscape)
{
    const std::string text = "リリースノート\r\nversion 2.00\r\n\r\n- 修正しました";
    std::string shown, caption, face;
    LONG height = 0;
    bool openAfterEscape = false;
    INT_PTR answer = -2;
    WithDriver(
        [&](DWORD threadId) {
            HWND dialog = WaitForDialog(threadId, kDocumentCaption);
            ASSERT_NE(dialog, (HWND)NULL);
            caption = WindowText(dialog);
            HWND view = GetDlgItem(dialog, IDC_DOCUMENT);
            shown = RichText(view);
            SendMessageA(view, EM_SETSEL, 0, 1);
            CHARFORMATA format;
            ZeroMemory(&format, sizeof(format));
            format.cbSize = sizeof(format);
            SendMessageA(view, EM_GETCHARFORMAT, SCF_SELECTION, (LPARAM)&format);
            face = format.szFaceName;
            height = format.yHeight;
            // Escape reaches the dialog as IDCANCEL, both through the keyboard and directly.
            HWND focus = GetDlgItem(dialog, IDOK);
            PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageA(focus, WM_KEYUP, VK_ESCAPE, 0);
            Click(dialog, IDCANCEL);
            Sleep(200);
            openAfterEscape = IsWindow(dialog) && IsWindowVisible(dialog);
            Click(dialog, IDOK);
        },
        [&] { answer = ShowDocument(NULL, text.c_str()); });
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_EQ(shown, text);
    EXPECT_EQ(face, "MS UI Gothic");
    EXPECT_EQ(height, 180);
}

// Without its template a dialog cannot be created; the run must then end as cancelled rather
// than go on as if a password or folder had been accepted.
TEST_F(InputDialogTest, DialogThatCannotBeCreatedCountsAsCancel)
{
    g_app.instance = GetModuleHandleA("kernel32.dll");
    EXPECT_EQ(AskPassword(NULL, g_app.passwordDigest), 1);
    EXPECT_EQ(AskTargetFolder(NULL, g_app.targetFolderWide), 1);
}

}  // namespace
