/*
 * Translates a run's result into the exit code of its kind, and a code into the log's text for it.
 * ExitCodeOf groups the many result codes into the few exit codes, and anything not named falls to
 * EXIT_OTHER. QuietExitCode then lets a failed log replace only a success.
 */
#include "app/exit_codes.h"

int ExitCodeOf(ResultCode result)
{
    // RESULT_ALREADY_NEW counts as success, as does RESULT_OK.
    switch (result) {
    case RESULT_OK:
    case RESULT_ALREADY_NEW:
        return EXIT_OK;
    case RESULT_CANCELLED: return EXIT_CANCELLED;
    case RESULT_TARGET_RUNNING: return EXIT_RUNNING;
    case RESULT_PASSWORD_REFUSED: return EXIT_PASSWORD;
    case ERR_PACKAGE_OPEN:
    case ERR_PACKAGE_READ:
    case ERR_NOT_PACKAGE:
    case ERR_PACKAGE_VERSION:
    case ERR_TAMPERED:
    case ERR_BAD_DIFF:
    case ERR_DIFF_VERSION:
        return EXIT_PACKAGE;
    case ERR_TARGET_FOLDER: return EXIT_TARGET_FOLDER;
    case ERR_OLD_MISSING:
    case ERR_OLD_MD5_MISMATCH:
    case ERR_OLD_DATE_SIZE_MISMATCH:
    case ERR_NO_OLD_VERSION:
        return EXIT_OLD_FILES;
    case ERR_OLD_OPEN:
    case ERR_OLD_READ:
    case ERR_RENAME:
    case ERR_NEW_OPEN:
    case ERR_WRITE:
        return EXIT_FILE_ACCESS;
    // EXIT_LOG is never produced here; only QuietExitCode yields it.
    default: return EXIT_OTHER;
    }
}

const char* ExitCodeText(int code)
{
    switch (code) {
    case EXIT_OK: return "正常に終了しました";
    case EXIT_PACKAGE: return "差分ファイルが壊れているか読み込めません";
    case EXIT_PASSWORD: return "パスワードが指定されていないか一致しません";
    case EXIT_TARGET_FOLDER: return "差分を適用するフォルダが見つかりません";
    case EXIT_RUNNING: return "製品が動作中です";
    case EXIT_OLD_FILES: return "旧バージョンのファイルが存在しないか異なります";
    case EXIT_CANCELLED: return "キャンセルされました";
    case EXIT_FILE_ACCESS: return "ファイルの読み書きに失敗しました";
    case EXIT_LOG: return "ログファイルを書き込めません";
    default: return "その他のエラーが発生しました";
    }
}

int QuietExitCode(int outcome, BOOL logWritten)
{
    // A success with no log written gives 9 (EXIT_LOG). A cancelled run (7) with a failed log
    // still returns 7.
    return outcome == EXIT_OK && !logWritten ? EXIT_LOG : outcome;
}
