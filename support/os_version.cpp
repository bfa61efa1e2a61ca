/*
 * Asks GetVersionExA for the running Windows at each call and reduces the answer to an NT-family
 * flag or a small class number.
 */
#include "support/os_version.h"

static BOOL QueryVersion(OSVERSIONINFOA* version)
{
    ZeroMemory(version, sizeof(*version));
    version->dwOSVersionInfoSize = sizeof(*version);
    return GetVersionExA(version);
}

BOOL IsNtFamily(void)
{
    OSVERSIONINFOA version;
    return QueryVersion(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

int GetOsClass(void)
{
    OSVERSIONINFOA version;
    // The result is not checked: after a failed query the zeroed structure has platform id 0 and
    // minor version 0, which fall through to 1.
    QueryVersion(&version);
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (version.dwMajorVersion <= 3) return -1;
        if (version.dwMajorVersion == 4) return 3;
        return version.dwMinorVersion == 1 ? 6 : 4;
    }
    if (version.dwMinorVersion == 10) return 2;
    if (version.dwMinorVersion == 90) return 5;
    return 1;
}
