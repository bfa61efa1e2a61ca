#include "ui/dialog_common.h"

#include <richedit.h>

#include "app/app_state.h"
#include "support/path_text.h"
#include "ui/window_text.h"

POINT CentredOrigin(const RECT* window, int screenWidth, int screenHeight)
{
    POINT origin;
    origin.x = (window->left + screenWidth - window->right) / 2;
    origin.y = (window->top + screenHeight - window->bottom) / 2;
    return origin;
}

void CentreDialog(HWND dialog)
{
    RECT window;
    GetWindowRect(dialog, &window);
    POINT origin = CentredOrigin(&window, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    SetWindowPos(dialog, NULL, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void ApplyViewTextFormat(HWND richEdit, WPARAM scope)
{
    CHARFORMATA format;
    ZeroMemory(&format, sizeof(format));
    format.cbSize = sizeof(format);
    // The character set names the face's Japanese glyphs: on a system of another language the face
    // alone may be taken in its Western form. On a Japanese system it is the set the face has anyway.
    format.dwMask = CFM_SIZE | CFM_FACE | CFM_CHARSET;
    format.yHeight = 180;
    format.bCharSet = SHIFTJIS_CHARSET;
    CopyText(format.szFaceName, sizeof(format.szFaceName), "MS UI Gothic");
    SendMessageA(richEdit, EM_SETCHARFORMAT, scope, (LPARAM)&format);
}

void ShowInfoBox(HWND owner, const char* text)
{
    MessageBox932(owner, text, ZEV_PRODUCT_NAME, MB_ICONINFORMATION | MB_OK);
}
