// A one-line progress bar on stderr, drawn only when stderr is a terminal.
#ifndef ZEV_AUTHORING_PROGRESS_BAR_H
#define ZEV_AUTHORING_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>
#include <string>

namespace zev {

class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();
    void Update(uint64_t done, uint64_t total);
    void Finish();

private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    int lastPermille_ = -1;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace zev

#endif
