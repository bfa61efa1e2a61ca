/*
 * Writes a run's log through a RunLog: RunLogOpen creates the file, RunLogWrite turns every line
 * end into CR LF and sends the text in chunks of up to 512 bytes, and RunLogClose appends the exit
 * code line and closes the handle. The first failed write closes the handle and sets failed, so
 * every later write and the close find INVALID_HANDLE_VALUE and write nothing.
 */
#include "app/log_file.h"

#include "app/exit_codes.h"
#include "support/file_io.h"

#define CHUNK_SIZE 512

void RunLogOpen(RunLog* log, const WCHAR* path)
{
    // Others may read the log while the run writes it, as a deployment tool following it would.
    log->file = CreateForWriteW(path, FILE_SHARE_READ);
    log->failed = log->file == INVALID_HANDLE_VALUE;
}

static void WriteChunk(RunLog* log, const char* bytes, DWORD size)
{
    if (size == 0 || log->file == INVALID_HANDLE_VALUE) return;
    if (WriteExact(log->file, bytes, size)) return;
    CloseHandle(log->file);
    log->file = INVALID_HANDLE_VALUE;
    log->failed = TRUE;
}

void RunLogWrite(RunLog* log, const char* text)
{
    if (log == NULL || log->file == INVALID_HANDLE_VALUE) return;
    char chunk[CHUNK_SIZE];
    DWORD used = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Room for the two bytes of a line end.
        if (used + 2 > sizeof(chunk)) {
            WriteChunk(log, chunk, used);
            used = 0;
        }
        if (*p == '\r' || *p == '\n') {
            chunk[used++] = '\r';
            chunk[used++] = '\n';
            // A CR followed by LF is one line end, so "a\r\nb" gives one CR LF, while "\n\r" gives
            // two.
            if (*p == '\r' && p[1] == '\n') ++p;
        } else {
            chunk[used++] = *p;
        }
    }
    WriteChunk(log, chunk, used);
}

BOOL RunLogClose(RunLog* log, int exitCode)
{
    char line[128];
    wsprintfA(line, "結果コード %d: %s\r\n", exitCode, ExitCodeText(exitCode));
    RunLogWrite(log, line);
    if (log->file != INVALID_HANDLE_VALUE) CloseHandle(log->file);
    log->file = INVALID_HANDLE_VALUE;
    // TRUE only when the file was made and no chunk failed.
    return !log->failed;
}
