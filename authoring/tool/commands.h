// zevpack's commands and their command lines.
#ifndef ZEV_AUTHORING_COMMANDS_H
#define ZEV_AUTHORING_COMMANDS_H

#include <string>
#include <vector>

namespace zev {

// Exit codes of zevpack.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Runs zevpack with its arguments (the program name not included), all UTF-8.
int RunZevpack(const std::vector<std::string>& args);

}  // namespace zev

#endif
