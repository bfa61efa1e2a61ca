// Which Windows the stub runs on, asked of the platform at every call.
#ifndef ZEV_OS_VERSION_H
#define ZEV_OS_VERSION_H

#include <windows.h>

// TRUE on the NT family (NT 4.0, 2000, XP and later); FALSE on the 9x family or when unknown.
BOOL IsNtFamily(void);
// 1 Windows 95, 2 Windows 98, 5 Windows Me, 3 NT 4.0, 4 Windows 2000 and later NT, 6 XP (NT 5.1),
// -1 NT 3.x. An answer the platform cannot give counts as Windows 95.
int GetOsClass(void);

#endif
