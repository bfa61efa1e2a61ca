#include "app/quiet_run.h"

#include <string.h>

#include "support/code_page.h"
#include "support/folder_entry.h"
#include "support/md5.h"
#include "support/os_version.h"
#include "support/path_text.h"
#include "support/wide_path.h"

// How an entry of the environment block begins, in the lower case SkipPrefixNoCase compares with:
// the system compares names without regard to case.
#define PASSWORD_VARIABLE_PREFIX "zev_password="

static constexpr bool IsLowerCaseOf(const char* lower, const char* text)
{
    return *text == '\0' ? *lower == '\0'
                         : *lower == (*text >= 'A' && *text <= 'Z' ? *text + ('a' - 'A') : *text) &&
                               IsLowerCaseOf(lower + 1, text + 1);
}
static_assert(IsLowerCaseOf(PASSWORD_VARIABLE_PREFIX, PASSWORD_VARIABLE "="), "the prefix names another variable");

namespace {

struct QuietRun {
    UpdateRun* run;
    const CommandLine* options;
};

// No window needs serving meanwhile: the worker runs on this thread, which handles its events.
void HandleHere(void* context, EventCode code, intptr_t argument)
{
    RunHandleEvent((UpdateRun*)context, code, argument);
}

// Automatic mode asks nothing either.
BOOL ConfirmUnasked(void*, const char*, const char*)
{
    return TRUE;
}

// The variable's value, read from the whole block: GetEnvironmentVariableA cuts a double-byte
// value short on some systems. False when the variable is not set, or its value does not fit.
BOOL ReadPasswordVariableAnsi(char* value, size_t capacity, BOOL* missing)
{
    *missing = TRUE;
    BOOL copied = FALSE;
    char* block = GetEnvironmentStringsA();
    if (block == NULL) return FALSE;
    for (char* entry = block; *entry != '\0'; entry += strlen(entry) + 1) {
        char* found = (char*)SkipPrefixNoCase(entry, PASSWORD_VARIABLE_PREFIX);
        if (found == NULL) continue;
        *missing = FALSE;
        copied = CopyText(value, capacity, found);
        SecureZeroMemory(found, strlen(found));
        break;
    }
    FreeEnvironmentStringsA(block);
    return copied;
}

// The NT family keeps the environment in UTF-16: the value is read there and turned into the 932
// bytes the digest was made of. A value 932 cannot write is no password anyone could have set.
BOOL ReadPasswordVariable(char* value, size_t capacity, BOOL* missing)
{
    if (!IsNtFamily()) return ReadPasswordVariableAnsi(value, capacity, missing);
    WCHAR wide[ZEV_MAX_PATH + 1];
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(L"" PASSWORD_VARIABLE, wide, ZEV_MAX_PATH + 1);
    *missing = length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    BOOL copied = !*missing && length <= ZEV_MAX_PATH && WideToText(wide, value, capacity);
    SecureZeroMemory(wide, sizeof(wide));
    return copied;
}

ResultCode TakePasswordFromEnvironment(void* context, const BYTE digest[16])
{
    QuietRun* quiet = (QuietRun*)context;
    char password[ZEV_MAX_PATH];
    BOOL missing;
    // A value longer than the dialog's 259 bytes is refused rather than cut: no one typed it.
    BOOL accepted = ReadPasswordVariable(password, sizeof(password), &missing);
    if (accepted) {
        BYTE typed[MD5_DIGEST_SIZE];
        Md5Buffer(password, strlen(password), typed);
        accepted = memcmp(typed, digest, MD5_DIGEST_SIZE) == 0;
    }
    SecureZeroMemory(password, sizeof(password));
    // The product's program, started after the update, would inherit it.
    SetEnvironmentVariableA(PASSWORD_VARIABLE, NULL);
    if (accepted) return RESULT_OK;
    RunLogLineWithText(quiet->run,
            missing ? "[エラー] 環境変数 %s にパスワードが設定されていません.\r\n" : "[エラー] 環境変数 %s のパスワードが一致しません.\r\n",
            PASSWORD_VARIABLE);
    return RESULT_PASSWORD_REFUSED;
}

// The folder of /folder=, accepted as the folder dialog would accept it typed. No answer is no
// folder: the run ends with ERR_TARGET_FOLDER.
ResultCode TakeFolderFromCommandLine(void* context, WCHAR* folder)
{
    QuietRun* quiet = (QuietRun*)context;
    const WCHAR* given = quiet->options->folder != NULL ? quiet->options->folder : L"";
    FolderEntryCheck check = FOLDER_ENTRY_NOT_FOUND;
    // A path longer than the dialog's edit holds names no folder it could accept.
    if (CopyWide(folder, ZEV_MAX_PATH, given)) check = CheckFolderEntry(folder);
    if (check == FOLDER_ENTRY_ACCEPTED) return RESULT_OK;
    folder[0] = L'\0';
    if (check == FOLDER_ENTRY_EMPTY) {
        RunLogLine(quiet->run, "[エラー] 差分を適用するフォルダが指定されていません(/folder=).\r\n");
        return ERR_TARGET_FOLDER;
    }
    char shown[LOG_TEXT_SIZE];
    WideToShownText(given, shown, sizeof(shown));
    RunLogLineWithText(quiet->run, "[エラー] 指定された差分適用フォルダが存在しません [%s]\r\n", shown);
    return ERR_TARGET_FOLDER;
}

void ShowNoDocument(void*, const char*) {}

}  // namespace

void RunQuietUpdate(UpdateRun* run, const CommandLine* options)
{
    // Nothing may wait for someone at the screen, not even the system's own error boxes. The
    // product's program, started later, would inherit the mode: it is put back at the end.
    UINT errorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    QuietRun quiet = {run, options};
    RunTransport transport = {HandleHere, HandleHere, FALSE, run};
    RunView view = {NULL, NULL, NULL, NULL};
    WorkerPrompts prompts = {ConfirmUnasked, TakePasswordFromEnvironment, TakeFolderFromCommandLine, ShowNoDocument,
                             &quiet};
    RunBegin(run, &transport, &view, &prompts);
    run->unattended = TRUE;
    ApplyWorker(&run->setup);
    SetErrorMode(errorMode);
}
