// The zevpack program itself: help for every command and its exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "authoring_test_support.h"
#include "package/package_format.h"

namespace {

struct RunResult {
    int code;
    std::string output;
};

RunResult RunZevpack(const std::string& arguments)
{
    const std::string command = std::string(ZEVPACK_PATH) + " " + arguments + " 2>&1";
    RunResult result{-1, std::string()};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(ZevpackCli, HelpForEveryCommand)
{
    for (const char* command : {"--help", "build --help", "inspect --help", "verify --help", "recover --help", "help build"}) {
        SCOPED_TRACE(command);
        RunResult result = RunZevpack(command);
        EXPECT_EQ(result.code, 0);
        EXPECT_NE(result.output.find("usage: zevpack"), std::string::npos) << result.output;
    }
}

TEST(ZevpackCli, ExitCodesTellUsageFromFailure)
{
    zevtest::TempDir dir;
    zevtest::Write(dir / "old/a.txt", "one");
    zevtest::Write(dir / "new/a.txt", "two");
    zevtest::Write(dir / "m.toml", "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\n");
    zevtest::Write(dir / "bad.toml", "title = \"T\"\n");
    zevtest::Write(dir / "stub.exe", std::string(PACKAGE_OFFSET, '\0'));
    const std::string trees = " --old " + dir / "old" + " --new " + dir / "new";

    struct Case {
        std::string arguments;
        int code;
    } cases[] = {
        {"", 2},
        {"frobnicate", 2},
        {"build --old x", 2},
        {"build" + trees + " --manifest " + dir / "m.toml", 2},  // no output named
        {"build" + trees + " --manifest " + dir / "m.toml" + " -o x --bogus", 2},
        {"inspect", 2},
        {"build" + trees + " --manifest " + dir / "bad.toml" + " --package-only " + dir / "p.pkg", 1},
        {"build" + trees + " --manifest " + dir / "m.toml" + " --stub " + dir / "none.exe" + " -o " + dir / "u.exe", 1},
        {"build" + trees + " --manifest " + dir / "m.toml" + " --stub " + dir / "stub.exe" + " -o " + dir / "u.exe" +
             " --package-only " + dir / "p.pkg", 0},
        {"inspect " + dir / "u.exe", 0},
        {"inspect --json " + dir / "p.pkg", 0},
        {"inspect " + dir / "m.toml", 1},
        {"verify " + dir / "u.exe" + trees, 0},
        {"verify " + dir / "u.exe" + " --old " + dir / "new" + " --new " + dir / "new", 1},
        {"recover " + dir / "new" + " --old-version 1 --dry-run", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        RunResult result = RunZevpack(c.arguments);
        EXPECT_EQ(result.code, c.code) << result.output;
    }
}

}  // namespace
