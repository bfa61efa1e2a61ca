#include "ui/document_dialog.h"

#include <richedit.h>

#include "app/app_state.h"
#include "ui/dialog_common.h"
#include "ui/resource_ids.h"
#include "ui/window_text.h"

INT_PTR ShowDocument(HWND owner, const char* text)
{
    return OpenDialog(IDD_DOCUMENT, owner, DocumentDlgProc, (LPARAM)text);
}

INT_PTR CALLBACK DocumentDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        CentreDialog(dialog);
        HWND view = GetDlgItem(dialog, IDC_DOCUMENT);
        const char* text = (const char*)lParam;
        SetRichText932(view, ST_DEFAULT, text != NULL ? text : "");
        // Setting the text gives it the control's default format, so the format follows it.
        ApplyViewTextFormat(view, SCF_ALL);
        return TRUE;
    }
    // Only the Close button ends the dialog: Escape (IDCANCEL) is deliberately not handled.
    if (message == WM_COMMAND && HIWORD(wParam) == 0 && LOWORD(wParam) == IDOK) {
        EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}
