// zevpack: makes self-extracting updates (see `zevpack --help`).
#include <string>
#include <vector>

#include "authoring/tool/commands.h"

#ifdef _WIN32
#include <windows.h>

// Wide arguments, so that names outside the ANSI code page arrive intact; zevpack works in UTF-8.
int wmain(int argc, wchar_t** argv)
{
    // Messages are UTF-8; a console shows them as such only when told.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size_t(size > 0 ? size - 1 : 0), '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &arg[0], size, nullptr, nullptr);
        args.push_back(arg);
    }
    return zev::RunZevpack(args);
}
#else
int main(int argc, char** argv)
{
    return zev::RunZevpack(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
