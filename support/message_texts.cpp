/*
 * Maps result and event codes to the log's and status line's format texts and builds a log line
 * from an event. It checks at compile time that every failure code between ERR_FIRST and ERR_LAST
 * has a text.
 */
#include "support/message_texts.h"

#include <string.h>

#include "support/path_text.h"

// A missing event in the switches below is an error, not a warning: every event has its entry.
#pragma GCC diagnostic error "-Wswitch"

namespace {

// constexpr, so the static_asserts below can call it during compilation.
constexpr const char* FailureTextOf(ResultCode code)
{
    switch (code) {
    case ERR_PACKAGE_OPEN: return "[エラー] 差分ファイルのオープンに失敗しました.\r\n";
    case ERR_PACKAGE_READ: return "[エラー] 差分ファイルの読込みに失敗しました.\r\n";
    case ERR_NOT_PACKAGE: return "[エラー] このファイルはzev形式の差分ファイルではありません.\r\n";
    case ERR_PACKAGE_VERSION: return "[エラー] 未知のバージョンの差分ファイルが指定されました.\r\n";
    case ERR_OLD_MISSING: return "[エラー] 旧バージョンのファイルが存在しません.\r\n";
    case ERR_OLD_OPEN: return "[エラー] 旧バージョンのファイルのオープンに失敗しました.\r\n";
    case ERR_OLD_READ: return "[エラー] 旧バージョンのファイルの読込みに失敗しました.\r\n";
    case ERR_TARGET_FOLDER:
        return "[エラー] 差分を適用するフォルダの取得に失敗しました.\r\n"
               "[エラー] 「%s」 がインストールされていないかもしれません。\r\n";
    case ERR_OLD_MD5_MISMATCH: return "[エラー] 旧バージョンのファイル内容が異なります(MD5チェックサムが一致しない).\r\n";
    case ERR_OLD_DATE_SIZE_MISMATCH:
        return "[エラー] 旧バージョンのファイルが異なります(ファイル日付とサイズが一致しない).\r\n";
    case ERR_RENAME: return "[エラー] 旧バージョンのファイルのリネームに失敗しました.\r\n";
    case ERR_NEW_OPEN: return "[エラー] 新バージョンのファイルのオープンに失敗しました.\r\n";
    case ERR_WRITE: return "[エラー] 旧バージョンのファイルの書込みに失敗しました.\r\n";
    case ERR_BAD_DIFF: return "[エラー] 正しい差分データではありません.\r\n";
    case ERR_DIFF_VERSION: return "[エラー] 未知のバージョンの差分データです.\r\n";
    case ERR_TAMPERED:
        return "[エラー] 差分ファイルの整合性が取れていません. 差分ファイルは改竄されている可能性があります.\r\n"
               "差分ファイルの適用を中止します.\r\n";
    case ERR_PROCESS_LIST: return "[エラー] 起動中プロセス情報の取得に失敗しました.\r\n";
    case ERR_NO_OLD_VERSION: return "[エラー] インストールされているファイルはどの旧バージョン(%s)とも一致しません.\r\n";
    // Codes without a text give null, which the range checks below depend on.
    default: return nullptr;
    }
}

constexpr bool EveryFailureHasAText()
{
    for (ResultCode code = ERR_FIRST; code <= ERR_LAST; ++code)
        if (FailureTextOf(code) == nullptr) return false;
    return true;
}

// Any code in the range without a text stops the build.
static_assert(EveryFailureHasAText(), "a failure code between ERR_FIRST and ERR_LAST has no text");
// Only the codes just outside the range are checked, so a new failure code added at either end
// must move ERR_FIRST or ERR_LAST to pass.
static_assert(FailureTextOf(ERR_FIRST - 1) == nullptr && FailureTextOf(ERR_LAST + 1) == nullptr,
              "ERR_FIRST and ERR_LAST must enclose every failure code");

}  // namespace

const char* FailureText(ResultCode code)
{
    return FailureTextOf(code);
}

const char* EventLogFormat(EventCode code)
{
    switch (code) {
    case EV_DONE: return "差分ファイルの適用が終了しました.\r\n";
    case EV_FAILED: return "差分ファイルの適用中にエラーが発生しました.\r\n";
    case EV_CANCELLED: return "差分ファイルの適用がキャンセルされました.\r\n";
    case EV_TARGET_RUNNING: return "「%s」が動作中のため差分ファイルの適用を中止します.\r\n";
    case EV_READING_INFO: return "差分ファイルの情報を取得しています...\r\n";
    case EV_VERIFY_MD5_BEGIN: return "旧バージョンのファイルを確認しています[MD5チェックサム]...\r\n";
    case EV_VERIFY_DATE_BEGIN: return "旧バージョンのファイルを確認しています[ファイル日付とサイズ]...\r\n";
    case EV_VERIFY_MD5_FILE: return "　　--> [%s] MD5チェックサムを計算中...\r\n";
    case EV_VERIFY_DATE_FILE: return "　　--> [%s] ファイル日付とサイズ取得中...\r\n";
    case EV_TARGET_FOLDER: return "差分を適用するフォルダ [%s]\r\n";
    case EV_UPDATING_FILE: return "[%s] 更新中です...\r\n";
    case EV_ADDING_FILE: return "[%s] 新規に追加中です...\r\n";
    case EV_DELETING_FILE: return "[%s] 削除中です...\r\n";
    case EV_CHECKING_INTEGRITY: return "差分ファイルの整合性をチェックしています...\r\n";
    case EV_CHECKING_RUNNING:
        return "「%s」が起動しているかチェックしています. 起動している場合はここで終了してください...\r\n";
    case EV_RECOVERY_BEGIN: return "前回中断された作業途中のファイルを元に戻しています...\r\n";
    case EV_RECOVERING_FILE: return "　　--> [%s] 元に戻しています...\r\n";
    case EV_RECOVERY_END: return "前回中断された作業途中のファイルを元に戻しました.\r\n";
    case EV_RECOVERY_FAILED: return "[エラー] 前回中断された作業途中のファイルを元に戻せませんでした [%s]\r\n";
    case EV_VERSION_FOUND: return "インストールされているバージョン [%s]\r\n";
    case EV_ALREADY_NEW: return "すでにバージョン %s に更新されています.\r\n";
    case EV_SET_TITLE:
    case EV_SHOW_COPYRIGHT:
    case EV_FILE_PROGRESS:
    case EV_TOTAL_PROGRESS:
    case EV_SET_CAPTION:
        return nullptr;
    }
    return nullptr;  // a value outside the enumeration, as a window message may carry
}

bool EventLogText(EventCode code, intptr_t argument, const RunNames* names, char* text, size_t capacity)
{
    // Not even the terminator fits, so nothing is written.
    if (capacity == 0) return false;
    // Cleared so that the text is empty whenever false is returned.
    text[0] = '\0';
    const char* format = EventLogFormat(code);
    if (format == nullptr) return false;
    const char* value = (const char*)argument;
    // For EV_FAILED the argument is a ResultCode, not a text. The failure's lines come first,
    // filled with the old version for ERR_NO_OLD_VERSION and with the title for any other code;
    // the event's own line takes no value.
    if (code == EV_FAILED) {
        const char* lines = FailureText((ResultCode)argument);
        const char* named = (ResultCode)argument == ERR_NO_OLD_VERSION ? names->oldVersion : names->title;
        if (lines != nullptr) FormatWithText(text, capacity, lines, named);
        value = nullptr;
    }
    // These events take their text from names; whatever the argument holds is ignored.
    if (code == EV_TARGET_FOLDER) value = names->targetFolder;
    if (code == EV_TARGET_RUNNING) value = names->title;
    // The event's line is appended after any failure lines already written. For example, EV_FAILED
    // with ERR_RENAME gives the rename line, then the line saying an error occurred.
    size_t used = strlen(text);
    FormatWithText(text + used, capacity - used, format, value);
    return true;
}

// Only the per-file events have a status-line text; every other code gives null.
const char* EventStatusFormat(EventCode code)
{
    switch (code) {
    case EV_UPDATING_FILE: return "%s を更新しています...";
    case EV_ADDING_FILE: return "%s を新規に追加しています...";
    case EV_DELETING_FILE: return "%s を削除しています...";
    case EV_RECOVERING_FILE: return "%s を元に戻しています...";
    default: return nullptr;
    }
}
