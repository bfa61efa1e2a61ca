// Runs a self-extracting update in automatic mode and reports what its window shows, for the demo.
// Usage: demo_watch.exe UPDATE.exe SHOT_REQUEST SHOT_DONE
// Log lines are printed (code page 932) as they appear. When the document shown after the update
// opens, the progress dialog holds the whole run: the watcher prints its state, creates
// SHOT_REQUEST so that the caller can take a screenshot, waits (at most 15 s) for SHOT_DONE and
// closes the document. A run that ends without success leaves its dialog open: the watcher prints
// the log and presses Close. Exit code 0 when the updater ended either way, 1 when it had to be
// stopped.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/driver.h"

using namespace e2e;

namespace {

size_t g_printed = 0;

void PrintNewLines(const std::vector<std::string>& lines)
{
    for (; g_printed < lines.size(); ++g_printed) printf("  | %s\n", lines[g_printed].c_str());
    fflush(stdout);
}

void WaitForFile(const std::string& path, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < timeoutMs) Sleep(50);
}

// Moves the document up, as a user would drag it, so that the picture shows the progress dialog too.
void MoveAbove(HWND document, HWND progress)
{
    RECT documentRect, progressRect;
    if (!GetWindowRect(document, &documentRect) || !GetWindowRect(progress, &progressRect)) return;
    int top = progressRect.top - (documentRect.bottom - documentRect.top) - 4;
    SetWindowPos(document, nullptr, documentRect.left, top < 0 ? 0 : top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(300);  // time to repaint what the document uncovered
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: demo_watch UPDATE.exe SHOT_REQUEST SHOT_DONE\n");
        return 2;
    }
    Updater updater(argv[1], true);
    if (!updater.process().started()) {
        fprintf(stderr, "cannot start %s\n", argv[1]);
        return 1;
    }
    if (updater.progress() == nullptr) {
        fprintf(stderr, "the progress dialog did not open\n");
        return 1;
    }
    printf("log:\n");
    bool sawDocument = false, failed = false;
    DWORD start = GetTickCount();
    while (updater.process().Running() && GetTickCount() - start < kTimeoutMs) {
        // After success in automatic mode the dialog closes at once; Close showing means it did not.
        if (updater.ButtonText() == kCloseButton && updater.ButtonEnabled()) {
            PrintNewLines(updater.LogLines());
            printf("the run ended without success: the dialog stays open until Close is pressed\n");
            fflush(stdout);
            failed = true;
            updater.PressClose();
            break;
        }
        PrintNewLines(updater.LogLines());
        HWND document = sawDocument ? nullptr : updater.Find(Dialog::Document);
        if (document != nullptr) {
            sawDocument = true;
            PrintNewLines(updater.LogLines());
            printf("caption:   %s\n", updater.Caption().c_str());
            printf("title:     %s\n", updater.TitleLine().c_str());
            printf("copyright: %s\n", updater.CopyrightLine().c_str());
            printf("status:    %s\n", updater.StatusLine().c_str());
            printf("progress:  file %s, total %s\n", updater.FilePercent().c_str(), updater.TotalPercent().c_str());
            fflush(stdout);
            MoveAbove(document, updater.progress());
            FILE* request = fopen(argv[2], "wb");
            if (request != nullptr) fclose(request);
            WaitForFile(argv[3], 15000);
            std::string text;
            updater.CloseDocument(&text);
            printf("document shown after the update:\n");
            for (const std::string& line : SplitLines(text)) printf("  > %s\n", line.c_str());
            fflush(stdout);
        }
        Sleep(20);
    }
    if (!updater.process().WaitForExit(kTimeoutMs)) {
        fprintf(stderr, "the updater did not finish; stopping it\n");
        return 1;
    }
    if (!failed) printf("the updater closed its dialog by itself after success (automatic mode)\n");
    return 0;
}
