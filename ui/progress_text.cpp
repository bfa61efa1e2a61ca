#include "ui/progress_text.h"

#include <string.h>

#include "app/app_state.h"
#include "support/path_text.h"

static const char* const kFailureTexts[] = {
    /* ERR_PACKAGE_OPEN */ "[エラー] 差分ファイルのオープンに失敗しました.\r\n",
    /* ERR_PACKAGE_READ */ "[エラー] 差分ファイルの読込みに失敗しました.\r\n",
    /* ERR_NOT_PACKAGE */ "[エラー] このファイルはzev形式の差分ファイルではありません.\r\n",
    /* ERR_PACKAGE_VERSION */ "[エラー] 未知のバージョンの差分ファイルが指定されました.\r\n",
    /* ERR_OLD_MISSING */ "[エラー] 旧バージョンのファイルが存在しません.\r\n",
    /* ERR_OLD_OPEN */ "[エラー] 旧バージョンのファイルのオープンに失敗しました.\r\n",
    /* ERR_OLD_READ */ "[エラー] 旧バージョンのファイルの読込みに失敗しました.\r\n",
    /* ERR_TARGET_FOLDER */
    "[エラー] 差分を適用するフォルダの取得に失敗しました.\r\n"
    "[エラー] 「%s」 がインストールされていないかもしれません。\r\n",
    /* ERR_OLD_MD5_MISMATCH */ "[エラー] 旧バージョンのファイル内容が異なります(MD5チェックサムが一致しない).\r\n",
    /* ERR_OLD_DATE_SIZE_MISMATCH */
    "[エラー] 旧バージョンのファイルが異なります(ファイル日付とサイズが一致しない).\r\n",
    /* ERR_RENAME */ "[エラー] 旧バージョンのファイルのリネームに失敗しました.\r\n",
    /* ERR_NEW_OPEN */ "[エラー] 新バージョンのファイルのオープンに失敗しました.\r\n",
    /* ERR_WRITE */ "[エラー] 旧バージョンのファイルの書込みに失敗しました.\r\n",
    /* ERR_BAD_DIFF */ "[エラー] 正しい差分データではありません.\r\n",
    /* ERR_DIFF_VERSION */ "[エラー] 未知のバージョンの差分データです.\r\n",
    /* ERR_TAMPERED */
    "[エラー] 差分ファイルの整合性が取れていません. 差分ファイルは改竄されている可能性があります.\r\n"
    "差分ファイルの適用を中止します.\r\n",
    /* ERR_PROCESS_LIST */ "[エラー] 起動中プロセス情報の取得に失敗しました.\r\n",
};

const char* FailureText(DWORD code)
{
    if (code < ERR_PACKAGE_OPEN || code > ERR_PROCESS_LIST) return NULL;
    return kFailureTexts[code - ERR_PACKAGE_OPEN];
}

void FormatPercent(char* text, DWORD perMille)
{
    wsprintfA(text, "%u.%u%%", perMille / 10, perMille % 10);
}

// How many bytes of text fit in room without splitting a double-byte character.
static size_t FittingLength(const char* text, size_t room)
{
    size_t length = 0;
    while (text[length] != '\0') {
        size_t step = (IsLeadByte932((BYTE)text[length]) && text[length + 1] != '\0') ? 2 : 1;
        if (length + step > room) break;
        length += step;
    }
    return length;
}

static size_t AppendPiece(char* text, size_t used, size_t capacity, const char* piece, size_t length)
{
    size_t room = capacity - 1 - used;
    if (length > room) length = FittingLength(piece, room);
    memcpy(text + used, piece, length);
    text[used + length] = '\0';
    return used + length;
}

void FormatWithText(char* text, size_t capacity, const char* format, const char* argument)
{
    if (capacity == 0) return;
    text[0] = '\0';
    if (argument == NULL) argument = "";
    const char* mark = strstr(format, "%s");
    size_t prefixLength = mark != NULL ? (size_t)(mark - format) : strlen(format);
    const char* suffix = mark != NULL ? mark + 2 : "";
    size_t suffixLength = strlen(suffix);
    size_t used = AppendPiece(text, 0, capacity, format, prefixLength);
    if (mark == NULL) return;
    // The suffix (the line end) is kept whole; the argument gets what room is left.
    size_t room = capacity - 1 - used;
    size_t argumentRoom = room > suffixLength ? room - suffixLength : 0;
    used = AppendPiece(text, used, capacity, argument, FittingLength(argument, argumentRoom));
    AppendPiece(text, used, capacity, suffix, suffixLength);
}
