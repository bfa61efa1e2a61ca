/*
 * Signs an executable by running an external signer program, osslsigncode or the one the
 * ZEV_OSSLSIGNCODE environment variable names. SignExecutable checks the settings, builds the
 * argument list and hands it to RunProgram with the password as standard input. RunProgram has one
 * version for Windows (CreateProcessW) and one for other systems (posix_spawnp); each pipes the
 * child's input and its combined output, writes the input, reads to the end, then waits for the
 * exit code. A failed start, a nonzero exit or a missing output file becomes a SigningError that
 * quotes the tail of the signer's output.
 */
#include "authoring/lib/signing.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "authoring/lib/file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace zev {

namespace {

// What a finished helper program said and how it ended.
struct ProgramRun {
    bool started = false;
    // Stays -1 when the program never started, and on POSIX also when it did not exit normally,
    // for example when a signal killed it.
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

#ifdef _WIN32

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty()) return std::wstring();
    // The first call, with no buffer, returns the length in UTF-16 units; the second call fills a
    // string of that length.
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], size);
    return wide;
}

// Quotes one argument the way the C runtime splits a command line again.
std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& input)
{
    ProgramRun run;
    std::wstring commandLine;
    for (const std::string& argument : arguments) commandLine += (commandLine.empty() ? L"" : L" ") + QuoteArgument(Wide(argument));

    // The pipe handles are created inheritable so that the child can be given its ends.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return run;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return run;
    }
    // The parent's own ends must not pass to the child. If the child held inWrite, its standard
    // input would never reach end of file.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    PROCESS_INFORMATION process = {};
    run.started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &process) != 0;
    // The parent closes the child's ends. Once the child exits, no write end of the output pipe is
    // left open, so ReadFile stops.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (run.started) {
        DWORD written;
        // All of the input is written before any output is read.
        if (!input.empty()) WriteFile(inWrite, input.data(), DWORD(input.size()), &written, nullptr);
    }
    CloseHandle(inWrite);
    char buffer[4096];
    DWORD got;
    while (run.started && ReadFile(outRead, buffer, sizeof(buffer), &got, nullptr) && got > 0) run.output.append(buffer, got);
    CloseHandle(outRead);
    if (run.started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        // The code stays 1 if GetExitCodeProcess fails.
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        run.exitCode = int(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return run;
}

#else

ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& input)
{
    ProgramRun run;
    int in[2], out[2];
    if (pipe(in) != 0) return run;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends become the child's descriptors 0, 1 and 2. Its copies of the parent's ends are
    // closed, for the same end-of-file reason as on Windows.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    // The pointers point into `arguments`, which outlives the spawn. posix_spawnp needs the null
    // at the end of the list.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child;
    // posix_spawnp looks argv[0] up on the PATH, and the child gets this process's environment.
    run.started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    // The password is short: it fits the pipe before the program reads it.
    if (run.started && !input.empty() && write(in[1], input.data(), input.size()) < 0) {}
    close(in[1]);
    char buffer[4096];
    ssize_t got;
    while (run.started && (got = read(out[0], buffer, sizeof(buffer))) > 0) run.output.append(buffer, size_t(got));
    close(out[0]);
    int status = 0;
    // A child that a signal ended keeps the exit code -1.
    if (run.started && waitpid(child, &status, 0) == child) run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

#endif

std::string ToLower(std::string text)
{
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string SignerProgram()
{
    const char* program = std::getenv("ZEV_OSSLSIGNCODE");
    return program != nullptr && *program != '\0' ? program : "osslsigncode";
}

// The last lines the signer printed, enough to say why it failed.
std::string Tail(const std::string& output)
{
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Trailing line breaks are dropped first. For a 1000-character text, the search for a newline
    // starts at 400; a newline at 450 gives the text from 451 on. With no newline in the last 600
    // characters, the whole text is returned.
    size_t start = text.size() > 600 ? text.find('\n', text.size() - 600) : std::string::npos;
    return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

bool IsPkcs12File(const std::string& path)
{
    // The extension is compared in lower case, so "Cert.PFX" counts.
    std::string extension = ToLower(PathToUtf8(PathFromUtf8(path).extension()));
    return extension == ".p12" || extension == ".pfx";
}

void CheckSigningSettings(const SigningSettings& settings)
{
    if (!settings.enabled) return;
    if (!IsRegularFile(settings.certificate))
        throw SigningError("signing.certificate: " + settings.certificate + ": no such file");
    // A PKCS#12 file holds the key, so a separate key file is required only with a PEM
    // certificate.
    if (!IsPkcs12File(settings.certificate) && !IsRegularFile(settings.key))
        throw SigningError("signing.key: " + settings.key + ": no such file");
    // Only whether the variable exists is checked; a variable that is set but empty passes.
    if (!settings.passwordVariable.empty() && std::getenv(settings.passwordVariable.c_str()) == nullptr)
        throw SigningError("signing.password_env: the environment variable " + settings.passwordVariable + " is not set");
}

void SignExecutable(const SigningSettings& settings, const std::string& input, const std::string& output)
{
    // The settings are checked again here, so the getenv result below is known not to be null and
    // a direct call still reports missing files.
    CheckSigningSettings(settings);
    std::vector<std::string> arguments = {SignerProgram(), "sign"};
    if (IsPkcs12File(settings.certificate)) {
        arguments.insert(arguments.end(), {"-pkcs12", settings.certificate});
    } else {
        arguments.insert(arguments.end(), {"-certs", settings.certificate, "-key", settings.key});
    }
    std::string password;
    if (!settings.passwordVariable.empty()) {
        // Read from standard input, so the password never shows in the process list.
        password = std::getenv(settings.passwordVariable.c_str());
        arguments.insert(arguments.end(), {"-readpass", "-"});
    }
    // "-h sha256" selects SHA-256 as the signature's digest.
    arguments.insert(arguments.end(), {"-h", "sha256"});
    if (!settings.description.empty()) arguments.insert(arguments.end(), {"-n", settings.description});
    if (!settings.url.empty()) arguments.insert(arguments.end(), {"-i", settings.url});
    if (!settings.timestampUrl.empty()) arguments.insert(arguments.end(), {"-ts", settings.timestampUrl});
    arguments.insert(arguments.end(), {"-in", input, "-out", output});

    // The password becomes the child's standard input. When there is none, nothing is written and
    // the input closes at once.
    ProgramRun run = RunProgram(arguments, password);
    if (!run.started)
        throw SigningError("cannot start " + arguments[0] +
                           " (install osslsigncode, or on Windows sign the update with signtool afterwards)");
    // Partial output is removed, since a later call requires that `output` not exist.
    if (run.exitCode != 0 || !IsRegularFile(output)) {
        RemoveFileQuietly(output);
        throw SigningError(arguments[0] + " failed (exit " + std::to_string(run.exitCode) + "): " + Tail(run.output));
    }
}

}  // namespace zev
