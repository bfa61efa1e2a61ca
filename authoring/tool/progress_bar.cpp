/*
 * Draws a labelled bar of 30 cells and a percentage to one decimal on stderr, rewriting the same
 * line after a carriage return. Update redraws the line, and Finish, which the destructor also
 * runs, ends the line once something was drawn.
 */
#include "authoring/tool/progress_bar.h"

#include <cstdio>

#include "authoring/lib/file_system.h"

namespace zev {

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)), enabled_(StderrIsTerminal()) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(uint64_t done, uint64_t total)
{
    if (!enabled_ || total == 0) return;
    // Progress in tenths of a percent, capped at 1000: done 1 of 3 gives 333, drawn as 9 filled
    // cells and 33.3%.
    const int permille = int(done >= total ? 1000 : done * 1000 / total);
    const auto now = std::chrono::steady_clock::now();
    // Redraw at most ten times a second, and only when the bar moved.
    if (permille == lastPermille_ || (drawn_ && permille < 1000 && now - lastDraw_ < std::chrono::milliseconds(100)))
        return;
    lastPermille_ = permille;
    lastDraw_ = now;
    const int width = 30;
    const int filled = permille * width / 1000;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(width - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d.%d%%", label_.c_str(), bar.c_str(), permille / 10, permille % 10);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Finish()
{
    if (drawn_) {
        std::fputc('\n', stderr);
        drawn_ = false;
    }
}

}  // namespace zev
