#include "app/command_line.h"

#include "support/path_text.h"

static BOOL IsWord(const char* argument, const char* word)
{
    const char* rest = SkipPrefixNoCase(argument, word);
    return rest != NULL && *rest == '\0';
}

void ParseCommandLine(int argc, char** argv, CommandLine* options)
{
    ZeroMemory(options, sizeof(*options));
    for (int index = 1; index < argc && argv[index] != NULL; ++index) {
        const char* argument = argv[index];
        const char* value;
        if (IsWord(argument, "/quiet") || IsWord(argument, "--quiet"))
            options->quiet = TRUE;
        else if (IsWord(argument, "/launch"))
            options->launch = TRUE;
        else if ((value = SkipPrefixNoCase(argument, "/log=")) != NULL)
            options->logPath = value;
        else if ((value = SkipPrefixNoCase(argument, "/folder=")) != NULL)
            options->folder = value;
    }
}
