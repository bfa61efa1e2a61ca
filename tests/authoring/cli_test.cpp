// The zevpack program itself: help for every command and its exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "authoring_test_support.h"
#include "package/package_format.h"

namespace {

// Code is the exit status when the program exited normally, and -1 when popen failed or the
// process did not exit normally; output holds stdout and stderr together.
struct RunResult {
    int code;
    std::string output;
};

// environment: "NAME=value" settings for this run, or empty.
RunResult RunZevpack(const std::string& arguments, const std::string& environment = "")
{
    // Settings go through env so that they apply to this one run and never to the test process
    // itself; 2>&1 sends error messages into the captured output, where the tests search for them.
    const std::string command = (environment.empty() ? "" : "env " + environment + " ") + std::string(ZEVPACK_PATH) + " " +
                                arguments + " 2>&1";
    // Starting at -1 means a failed popen returns a code that no case expects, since every case
    // expects 0, 1 or 2.
    RunResult result{-1, std::string()};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    // pclose returns a wait status, not an exit code: WIFEXITED and WEXITSTATUS take the code out
    // of it.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(ZevpackCli, HelpForEveryCommand)
{
    // Both forms are checked: the --help flag on each command and the help command with a
    // command's name. Each must exit 0 and print the usage line.
    for (const char* command : {"--help", "build --help", "inspect --help", "verify --help", "recover --help", "help build"}) {
        SCOPED_TRACE(command);
        RunResult result = RunZevpack(command);
        EXPECT_EQ(result.code, 0);
        EXPECT_NE(result.output.find("usage: zevpack"), std::string::npos) << result.output;
    }
}

// The cases below keep three codes apart: 2 for arguments the program cannot use, 1 for a run on
// usable arguments that fails, and 0 for success.
TEST(ZevpackCli, ExitCodesTellUsageFromFailure)
{
    zevtest::TempDir dir;
    zevtest::Write(dir / "old/a.txt", "one");
    zevtest::Write(dir / "new/a.txt", "two");
    zevtest::Write(dir / "m.toml", "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\n");
    // A manifest with no versions gets through argument parsing, so the build that names it fails
    // with 1, not 2.
    zevtest::Write(dir / "bad.toml", "title = \"T\"\n");
    zevtest::Write(dir / "old0/a.txt", "zero");
    // two old versions come in [[from]] tables, each naming its own tree, so this manifest is used
    // with --new alone; adding --old is a usage error.
    zevtest::Write(dir / "several.toml", "title = \"T\"\nnew_version = \"2\"\n[[from]]\nversion = \"0\"\ntree = \"old0\"\n"
                                         "[[from]]\nversion = \"1\"\ntree = \"old\"\n");
    zevtest::WriteBytes(dir / "stub.exe", zevtest::StubImage());
    const std::string trees = " --old " + dir / "old" + " --new " + dir / "new";
    const std::string several = " --new " + dir / "new" + " --manifest " + dir / "several.toml";

    // The cases run in order and later ones read earlier outputs: inspect and verify of u.exe and
    // p.pkg need the build that expects 0, and verify of s.pkg needs the build from several.toml.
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
        {"build" + several + " --package-only " + dir / "s.pkg", 0},
        {"build" + trees + " --manifest " + dir / "several.toml" + " --package-only " + dir / "s.pkg", 2},
        {"build --new " + dir / "new" + " --manifest " + dir / "m.toml" + " --package-only " + dir / "s.pkg", 2},
        {"verify " + dir / "s.pkg" + several, 0},
        {"verify " + dir / "s.pkg" + trees, 2},  // one old tree for a package of two
        {"verify " + dir / "s.pkg" + " --new " + dir / "old" + " --manifest " + dir / "several.toml", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        RunResult result = RunZevpack(c.arguments);
        EXPECT_EQ(result.code, c.code) << result.output;
    }
}

// Signing faults are found before anything is written, or undo what was written: each names its
// cause, and neither the update nor a temporary file is left behind.
TEST(ZevpackCli, SigningFaultsLeaveNoOutput)
{
    // Each fault must exit 1, print the text that names it, and leave the out folder empty.
    zevtest::TempDir dir;
    zevtest::Write(dir / "old/a.txt", "one");
    zevtest::Write(dir / "new/a.txt", "two");
    zevtest::WriteBytes(dir / "stub.exe", zevtest::StubImage());
    zevtest::Write(dir / "cert.pem", "not a certificate");
    zevtest::Write(dir / "key.pem", "not a key");
    // ZEV_OSSLSIGNCODE points some cases at this script. It prints to stderr and exits 3, so the
    // build must pass on the signer's own message.
    zevtest::Write(dir / "failing-signer", "#!/bin/sh\necho refused by the signer >&2\nexit 3\n");
    // owner_all gives the owner execute permission, which the shell needs to start the script.
    std::filesystem::permissions(dir / "failing-signer", std::filesystem::perms::owner_all);
    // out starts empty, so is_empty at the end shows that neither the update nor a temporary file
    // was left.
    std::filesystem::create_directories(dir / "out");
    // base ends with the [signing] header, so each case's lines go into that table.
    const std::string base = "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\n[signing]\n";
    const std::string pair = "certificate = \"cert.pem\"\nkey = \"key.pem\"\n";

    struct Case {
        const char* name;
        std::string signing;
        std::string environment;
        const char* message;
    } cases[] = {
        {"certificate missing", "certificate = \"none.pem\"\nkey = \"key.pem\"\n", "", "signing.certificate"},
        {"key missing", "certificate = \"cert.pem\"\nkey = \"none.pem\"\n", "", "signing.key"},
        {"password variable unset", pair + "password_env = \"ZEV_TEST_UNSET\"\n", "", "ZEV_TEST_UNSET is not set"},
        {"signer missing", pair, "ZEV_OSSLSIGNCODE=" + dir / "none", "cannot start"},
        {"signer fails", pair, "ZEV_OSSLSIGNCODE=" + dir / "failing-signer", "refused by the signer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The manifest is rewritten for each case, so no case's signing lines reach the next one.
        zevtest::Write(dir / "m.toml", base + c.signing);
        RunResult result = RunZevpack("build --old " + dir / "old" + " --new " + dir / "new" + " --manifest " + dir / "m.toml" +
                                          " --stub " + dir / "stub.exe" + " -o " + dir / "out/u.exe",
                                      c.environment);
        EXPECT_EQ(result.code, 1) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << "output left behind";
    }
}

// An unsigned update says so; the certificate table's presence is part of what inspect reports.
TEST(ZevpackCli, InspectSaysWhetherTheUpdateIsSigned)
{
    zevtest::TempDir dir;
    zevtest::Write(dir / "old/a.txt", "one");
    zevtest::Write(dir / "new/a.txt", "two");
    zevtest::Write(dir / "m.toml", "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\n");
    zevtest::WriteBytes(dir / "stub.exe", zevtest::StubImage());
    RunResult build = RunZevpack("build --old " + dir / "old" + " --new " + dir / "new" + " --manifest " + dir / "m.toml" +
                                 " --stub " + dir / "stub.exe" + " -o " + dir / "u.exe");
    ASSERT_EQ(build.code, 0) << build.output;
    // The built update's size is a whole multiple of PACKAGE_ALIGNMENT.
    EXPECT_EQ(std::filesystem::file_size(dir / "u.exe") % PACKAGE_ALIGNMENT, 0u);
    RunResult text = RunZevpack("inspect " + dir / "u.exe");
    // The manifest has no [signing] table, so the update has no certificate table. Plain inspect
    // reports this in words, and inspect --json reports it as a size of 0.
    EXPECT_NE(text.output.find("certificate table: none (unsigned)"), std::string::npos) << text.output;
    RunResult json = RunZevpack("inspect --json " + dir / "u.exe");
    EXPECT_NE(json.output.find("\"certificate_table_size\": 0"), std::string::npos) << json.output;
}

}  // namespace
