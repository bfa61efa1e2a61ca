/*
 * Turns the process's arguments into UTF-16 and picks out the switches of an unattended run.
 * GetWideArguments chooses between the system's own split of the wide command line and a converted
 * copy of the runtime's ANSI arguments. Either way the result is one LocalAlloc block that
 * FreeWideArguments gives back whole. ParseCommandLine then tests each argument against the switch
 * words through a case-insensitive prefix match.
 */
#include "app/command_line.h"

#include "support/code_page.h"
#include "support/os_version.h"

typedef LPWSTR*(WINAPI* SplitCommandLine)(LPCWSTR, int*);

// What follows prefix (ASCII, lower case) when argument begins with it in any case; null otherwise.
static const WCHAR* SkipWordNoCase(const WCHAR* argument, const char* prefix)
{
    // The match stops at the first differing character, so an argument shorter than prefix fails
    // at its terminator; "/LOG=C:\x" against "/log=" returns a pointer to "C:\x".
    for (; *prefix != '\0'; ++argument, ++prefix) {
        WCHAR c = *argument;
        // Only ASCII capitals are folded, which is why every prefix is passed in lower case.
        if (c >= L'A' && c <= L'Z') c += L'a' - L'A';
        if (c != (WCHAR)*prefix) return NULL;
    }
    return argument;
}

static BOOL IsWord(const WCHAR* argument, const char* word)
{
    const WCHAR* rest = SkipWordNoCase(argument, word);
    // Nothing may follow the word, so "/quieter" is not "/quiet".
    return rest != NULL && *rest == L'\0';
}

void ParseCommandLine(int argc, WCHAR** argv, CommandLine* options)
{
    ZeroMemory(options, sizeof(*options));
    // Index 0, the program itself, is skipped, and a null entry ends the scan. A later match
    // overwrites an earlier one, and "/folder=" with nothing after it gives an empty text rather
    // than null.
    for (int index = 1; index < argc && argv != NULL && argv[index] != NULL; ++index) {
        const WCHAR* argument = argv[index];
        const WCHAR* value;
        if (IsWord(argument, "/quiet") || IsWord(argument, "--quiet"))
            options->quiet = TRUE;
        else if (IsWord(argument, "/launch"))
            options->launch = TRUE;
        else if ((value = SkipWordNoCase(argument, "/log=")) != NULL)
            options->logPath = value;
        else if ((value = SkipWordNoCase(argument, "/folder=")) != NULL)
            options->folder = value;
    }
}

// One block, freed at once as the system's own split is: the pointers, then the texts.
static WCHAR** ConvertArguments(int argc, char** argv)
{
    size_t units = 0;
    for (int index = 0; index < argc; ++index) units += (size_t)lstrlenA(argv[index]) + 1;
    // The block holds argc + 1 pointers, the last left null by LPTR's zeroing, followed by the
    // texts; for "a.exe" and "/x", units is 6 + 3 = 9.
    WCHAR** arguments = (WCHAR**)LocalAlloc(LPTR, (argc + 1) * sizeof(WCHAR*) + units * sizeof(WCHAR));
    if (arguments == NULL) return NULL;
    WCHAR* text = (WCHAR*)(arguments + argc + 1);
    for (int index = 0; index < argc; ++index) {
        size_t capacity = (size_t)lstrlenA(argv[index]) + 1;
        arguments[index] = text;
        AnsiToWide(argv[index], text, capacity);
        text += capacity;
    }
    return arguments;
}

WCHAR** GetWideArguments(int argc, char** argv, int* count)
{
    // Looked up: the 9x family's shell may not have it.
    SplitCommandLine split = (SplitCommandLine)GetProcAddress(GetModuleHandleA("shell32.dll"), "CommandLineToArgvW");
    // Only on this path does split set count; the fallback reports argc itself.
    if (IsNtFamily() && split != NULL) return split(GetCommandLineW(), count);
    *count = argc;
    return ConvertArguments(argc, argv);
}

void FreeWideArguments(WCHAR** arguments)
{
    if (arguments != NULL) LocalFree(arguments);
}
