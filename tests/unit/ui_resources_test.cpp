// The dialog templates, manifest and version resource: the templates as stored (styles, places,
// fonts) and the dialogs the system builds from them (control order, classes, texts, sizes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/ui_test_util.h"
#include "ui/resource_ids.h"

using namespace uitest;

namespace {

// Returns FALSE for every message, so only the system's default handling runs and the controls
// keep the texts from the template.
INT_PTR CALLBACK InertDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// One control as laid out in the template, with a place and size in dialog units and its exact
// stored style.
struct ControlShape {
    int id;
    const char* className;
    const char* text;
    int x, y, width, height;
    DWORD style;
};

// Controls are listed in template order. Both the created dialog's child order and the stored
// items are compared with this list by position.
struct DialogShape {
    int id;
    const char* caption;
    int width, height;
    DWORD style;
    std::vector<ControlShape> controls;
};

const DWORD kChild = WS_CHILD | WS_VISIBLE;
const DWORD kSmallDialog = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
// Labels carry WS_GROUP on top of the plain child style.
const DWORD kLabel = kChild | SS_LEFT | WS_GROUP;
const DWORD kButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;
const DWORD kDefaultButton = kChild | BS_DEFPUSHBUTTON | WS_TABSTOP;
const DWORD kLineView = kChild | ES_READONLY | ES_AUTOHSCROLL;

// Built once on first use and shared by all three template tests.
const std::vector<DialogShape>& Dialogs()
{
    static const std::vector<DialogShape> dialogs = {
        {IDD_PROGRESS, "", 360, 226, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT,
         {
             {IDCANCEL, "Button", "", 151, 106, 57, 14, kButton},
             {IDC_STATUS, "Static", "", 7, 46, 346, 8, kLabel},
             {IDC_FILE_PROGRESS, "msctls_progress32", "", 7, 56, 311, 11, kChild | PBS_SMOOTH},
             {IDC_TOTAL_LABEL, "Static", "全体", 7, 75, 346, 8, kLabel},
             {IDC_TOTAL_PROGRESS, "msctls_progress32", "", 7, 85, 311, 11, kChild | PBS_SMOOTH},
             {IDC_UNNAMED, "Static", "著作権：", 7, 19, 29, 8, kLabel},
             {IDC_TITLE, "Edit", "", 7, 7, 346, 12, kLineView},
             {IDC_COPYRIGHT, "Edit", "", 37, 19, 316, 12, kLineView},
             {IDC_UNNAMED, "Static", "", 7, 35, 346, 1, kChild | SS_ETCHEDHORZ},
             {IDC_LOG, "RichEdit20W", "", 7, 143, 346, 76, kChild | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY},
             {IDC_UNNAMED, "Static", "ログ：", 7, 131, 17, 8, kLabel},
             {IDC_FILE_PERCENT, "Static", "", 324, 57, 29, 8, kLabel},
             {IDC_TOTAL_PERCENT, "Static", "", 324, 86, 29, 8, kLabel},
             {IDC_DELETE_BACKUPS, "Button", "終了時にバックアップファイル(*.old)を削除する", 195, 130, 158, 10,
              kChild | BS_AUTOCHECKBOX | WS_TABSTOP},
         }},
        {IDD_FOLDER, "差分適用フォルダ入力", 310, 65, kSmallDialog,
         {
             {IDC_FOLDER, "Edit", "", 7, 19, 243, 12, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
             {IDC_BROWSE, "Button", "参照...", 253, 18, 50, 15, kButton},
             {IDC_UNNAMED, "Static", "差分を適用するフォルダを入力して下さい：", 7, 8, 133, 8, kLabel},
             {IDOK, "Button", "&OK", 85, 44, 58, 14, kDefaultButton},
             {IDCANCEL, "Button", "キャンセル(&C)", 167, 44, 57, 14, kButton},
         }},
        {IDD_PASSWORD, "パスワード入力", 310, 65, kSmallDialog,
         {
             {IDC_UNNAMED, "Static",
              "この差分ファイルはパスワード保護されています。パスワードを入力してください：", 7, 7, 296, 8, kLabel},
             {IDC_PASSWORD, "Edit", "", 7, 19, 296, 12,
              kChild | WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL},
             {IDOK, "Button", "&OK", 85, 44, 58, 14, kDefaultButton},
             {IDCANCEL, "Button", "キャンセル(&C)", 167, 44, 57, 14, kButton},
         }},
        {IDD_DOCUMENT, "ドキュメント", 339, 169, kSmallDialog,
         {
             {IDOK, "Button", "閉じる(&C)", 141, 148, 57, 14, kDefaultButton},
             {IDC_DOCUMENT, "RichEdit20W", "", 7, 7, 325, 130,
              kChild | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY},
         }},
    };
    return dialogs;
}

TEST(DialogTemplates, SystemBuildsTheControlsWithTheirTexts)
{
    // Registers the control classes the templates use, such as RichEdit20W; creating a dialog
    // fails when a control's class is not registered.
    LoadDialogLibraries();
    for (const DialogShape& definition : Dialogs()) {
        SCOPED_TRACE(testing::Message() << "dialog " << definition.id);
        // Created modeless and without an owner from the executable's own resources, then
        // destroyed after the checks.
        HWND dialog = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(definition.id), NULL, InertDialogProc, 0);
        ASSERT_NE(dialog, (HWND)NULL);
        EXPECT_EQ(WindowText(dialog), definition.caption);
        DWORD style = (DWORD)GetWindowLongA(dialog, GWL_STYLE);
        // Every expected bit must be there; the system may add others.
        EXPECT_EQ(style & definition.style, definition.style);
        // Frame bits are exact. The progress dialog has a system menu and minimise box, the small
        // dialogs have neither, and none can be maximised or resized.
        EXPECT_EQ(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME),
                  definition.style & (WS_SYSMENU | WS_MINIMIZEBOX));
        RECT client;
        GetClientRect(dialog, &client);
        RECT expected = {0, 0, definition.width, definition.height};
        // Converts the template's size in dialog units to pixels with the dialog's font, so it can
        // be compared with the client area.
        MapDialogRect(dialog, &expected);
        EXPECT_EQ(client.right, expected.right);
        EXPECT_EQ(client.bottom, expected.bottom);

        LOGFONTA font;
        ASSERT_NE(GetObjectA((HFONT)SendMessageA(dialog, WM_GETFONT, 0, 0), sizeof(font), &font), 0);
        EXPECT_STREQ(font.lfFaceName, "ＭＳ Ｐゴシック");
        EXPECT_EQ(font.lfWeight, FW_NORMAL);
        HDC screen = GetDC(NULL);
        // 9 points at the screen's resolution, negative for a character height: 96 dpi gives -12.
        EXPECT_EQ(font.lfHeight, -MulDiv(9, GetDeviceCaps(screen, LOGPIXELSY), 72));
        ReleaseDC(NULL, screen);

        // The first child is the template's first item, and GW_HWNDNEXT then follows template
        // order.
        HWND control = GetWindow(dialog, GW_CHILD);
        for (const ControlShape& c : definition.controls) {
            SCOPED_TRACE(testing::Message() << "control " << c.id << " \"" << c.text << "\"");
            ASSERT_NE(control, (HWND)NULL);
            EXPECT_EQ(GetDlgCtrlID(control), c.id);
            EXPECT_STRCASEEQ(ClassOf(control).c_str(), c.className);
            EXPECT_EQ(WindowText(control), c.text);
            control = GetWindow(control, GW_HWNDNEXT);
        }
        EXPECT_EQ(control, (HWND)NULL) << "more controls than laid out";
        DestroyWindow(dialog);
    }
}

// The font block of an extended dialog template: point size, weight, italic, character set and
// face name, after the header and the menu, class and caption strings.
struct TemplateFont {
    WORD pointSize, weight;
    BYTE italic, charSet;
    std::wstring face;
};

// A 0xFFFF WORD is followed by one ordinal WORD, so two are skipped. Otherwise a null-terminated
// UTF-16 string is skipped with its terminator; an empty string is a single 0 WORD.
const WORD* SkipNameOrOrdinal(const WORD* at)
{
    if (*at == 0xFFFF) return at + 2;
    while (*at != 0) ++at;
    return at + 1;
}

TemplateFont ReadTemplateFont(int id)
{
    HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(id), (LPCSTR)RT_DIALOG);
    const BYTE* data = (const BYTE*)LockResource(LoadResource(NULL, found));
    // The extended header is two WORDs (dlgVer, signature), three DWORDs (helpID, exStyle, style),
    // a WORD item count and four shorts: 4 + 12 + 2 + 8 = 26 bytes.
    const WORD* at = (const WORD*)(data + 26);  // dlgVer .. cy
    at = SkipNameOrOrdinal(at);                  // menu
    at = SkipNameOrOrdinal(at);                  // class
    at = SkipNameOrOrdinal(at);                  // caption
    TemplateFont font;
    // The block holds pointsize and weight as WORDs, then italic and charset as bytes, with the
    // face name starting at WORD 3. It is present because every template here has DS_SETFONT.
    font.pointSize = at[0];
    font.weight = at[1];
    font.italic = ((const BYTE*)at)[4];
    font.charSet = ((const BYTE*)at)[5];
    font.face = (const wchar_t*)(at + 3);
    return font;
}

// One control of an extended template as stored: the system adjusts some styles when it creates
// the control (an edit's border becomes a client edge), so styles are checked here.
struct TemplateItem {
    DWORD exStyle, style;
    short x, y, width, height;
    int id;
    std::string className;
};

// The predefined class atoms 0x80, 0x81 and 0x82 map to their names, and other atoms become "#"
// plus the number. Named classes are narrowed unit by unit, which keeps ASCII names such as
// msctls_progress32 intact.
std::string NarrowName(const WORD* at)
{
    if (*at == 0xFFFF) {
        switch (at[1]) {
        case 0x80: return "Button";
        case 0x81: return "Edit";
        case 0x82: return "Static";
        default: return "#" + std::to_string(at[1]);
        }
    }
    std::string name;
    for (; *at != 0; ++at) name += (char)*at;
    return name;
}

std::vector<TemplateItem> ReadTemplateItems(int id)
{
    HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(id), (LPCSTR)RT_DIALOG);
    const BYTE* data = (const BYTE*)LockResource(LoadResource(NULL, found));
    // cDlgItems sits at byte 16, after the two WORDs and three DWORDs of the header.
    WORD count = *(const WORD*)(data + 16);
    const WORD* at = (const WORD*)(data + 26);
    at = SkipNameOrOrdinal(SkipNameOrOrdinal(SkipNameOrOrdinal(at)));
    at = SkipNameOrOrdinal(at + 3);  // font block: size, weight, italic + charset, face
    std::vector<TemplateItem> items;
    for (WORD i = 0; i < count; ++i) {
        // Each extended item starts on a DWORD boundary, so the address is rounded up to a
        // multiple of 4.
        const BYTE* item = (const BYTE*)(((uintptr_t)at + 3) & ~(uintptr_t)3);
        TemplateItem out;
        // The item begins with helpID at 0, followed by exStyle at 4, style at 8, four shorts at
        // 12 to 19, a DWORD id at 20 and the class at 24.
        out.exStyle = *(const DWORD*)(item + 4);
        out.style = *(const DWORD*)(item + 8);
        const short* box = (const short*)(item + 12);
        out.x = box[0];
        out.y = box[1];
        out.width = box[2];
        out.height = box[3];
        out.id = *(const int*)(item + 20);
        const WORD* name = (const WORD*)(item + 24);
        out.className = NarrowName(name);
        at = SkipNameOrOrdinal(SkipNameOrOrdinal(name));  // class, text
        // Creation data is a WORD byte count followed by that many bytes; a count of 0 skips only
        // the WORD.
        at = (const WORD*)((const BYTE*)(at + 1) + *at);  // creation data
        items.push_back(out);
    }
    return items;
}

TEST(DialogTemplates, StylesAndPlacesAreAsLaidOut)
{
    for (const DialogShape& definition : Dialogs()) {
        SCOPED_TRACE(testing::Message() << "dialog " << definition.id);
        HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(definition.id), (LPCSTR)RT_DIALOG);
        ASSERT_NE(found, (HRSRC)NULL);
        const BYTE* data = (const BYTE*)LockResource(LoadResource(NULL, found));
        // The stored style must match exactly, unlike the created dialog, where extra bits are
        // allowed.
        EXPECT_EQ(*(const DWORD*)(data + 12), definition.style);
        EXPECT_EQ(*(const DWORD*)(data + 8), 0u);  // no extended style
        // The shorts at byte 18 are x, y, cx and cy, so index 2 is the width and index 3 the
        // height.
        EXPECT_EQ(((const short*)(data + 18))[2], definition.width);
        EXPECT_EQ(((const short*)(data + 18))[3], definition.height);
        std::vector<TemplateItem> items = ReadTemplateItems(definition.id);
        ASSERT_EQ(items.size(), definition.controls.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const ControlShape& c = definition.controls[i];
            SCOPED_TRACE(testing::Message() << "control " << i << " id " << c.id);
            EXPECT_EQ(items[i].id, c.id);
            EXPECT_STRCASEEQ(items[i].className.c_str(), c.className);
            // Checked on the stored item because creating the control changes some styles.
            EXPECT_EQ(items[i].style, c.style);
            EXPECT_EQ(items[i].exStyle, 0u);
            EXPECT_EQ(items[i].x, c.x);
            EXPECT_EQ(items[i].y, c.y);
            EXPECT_EQ(items[i].width, c.width);
            EXPECT_EQ(items[i].height, c.height);
        }
    }
}

TEST(DialogTemplates, ExtendedTemplatesWithTheShiftJisFont)
{
    for (const DialogShape& definition : Dialogs()) {
        SCOPED_TRACE(testing::Message() << "dialog " << definition.id);
        HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(definition.id), (LPCSTR)RT_DIALOG);
        ASSERT_NE(found, (HRSRC)NULL);
        const WORD* header = (const WORD*)LockResource(LoadResource(NULL, found));
        EXPECT_EQ(header[0], 1);       // dlgVer
        EXPECT_EQ(header[1], 0xFFFF);  // signature of an extended template
        TemplateFont font = ReadTemplateFont(definition.id);
        EXPECT_EQ(font.pointSize, 9);
        EXPECT_EQ(font.weight, 400);
        EXPECT_EQ(font.italic, 0);
        EXPECT_EQ(font.charSet, SHIFTJIS_CHARSET);
        EXPECT_TRUE(font.face == L"\xFF2D\xFF33 \xFF30\x30B4\x30B7\x30C3\x30AF");  // ＭＳ Ｐゴシック
    }
}

// Returns an empty string when the resource is absent. The data is copied by its size because
// resource data carries no terminator.
std::string Resource(LPCSTR name, LPCSTR type)
{
    HRSRC found = FindResourceA(NULL, name, type);
    if (found == NULL) return "";
    const char* data = (const char*)LockResource(LoadResource(NULL, found));
    return std::string(data, SizeofResource(NULL, found));
}

TEST(ImageResources, ManifestRunsAsInvokerWithClassicControls)
{
    // Resource type 24 is RT_MANIFEST; the manifest has id 1.
    std::string manifest = Resource(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_FALSE(manifest.empty());
    // The blanks keep room for the longest level zevpack writes there ("requireAdministrator").
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\"            uiAccess=\"false\"/>"),
              std::string::npos);
    // Without a Common-Controls dependency the controls keep their classic look.
    EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos);
}

TEST(ImageResources, VersionIs110)
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, sizeof(path));
    DWORD handle = 0;
    // A size of 0 means the executable has no version resource, and the empty buffer fails the
    // next assertion.
    std::vector<char> data(GetFileVersionInfoSizeA(path, &handle));
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, (DWORD)data.size(), data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", (void**)&fixed, &size));
    // The high word is 1 and the low word 10, the file version 1.10.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x0001000Au);
    EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_APP);
    char* text = nullptr;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\041103a4\\FileDescription", (void**)&text, &size));
    EXPECT_STREQ(text, "zev Self Extract Updater");
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\041103a4\\FileVersion", (void**)&text, &size));
    EXPECT_STREQ(text, "1.10");
}

}  // namespace
