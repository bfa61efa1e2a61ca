// What every dialog of the updater shares: centring, the text format of the rich edit views,
// and the information box of the input checks.
#ifndef ZEV_DIALOG_COMMON_H
#define ZEV_DIALOG_COMMON_H

#include <windows.h>

// New left = (left + screen width - right) / 2, new top likewise, in integer division.
POINT CentredOrigin(const RECT* window, int screenWidth, int screenHeight);
// Moves the dialog to the centre of the screen; size and Z order unchanged.
void CentreDialog(HWND dialog);
// 9 point "MS UI Gothic", its Japanese character set, in a rich edit control; scope is SCF_SELECTION (the selection or the
// insertion point) or SCF_ALL.
void ApplyViewTextFormat(HWND richEdit, WPARAM scope);
void ShowInfoBox(HWND owner, const char* text);

#endif
