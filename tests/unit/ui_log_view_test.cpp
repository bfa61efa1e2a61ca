// The log view's queue: lines go in whole and in order however they fall against its size, and
// only when it is emptied.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/ui_test_util.h"
#include "ui/deferred_drawing.h"
#include "ui/log_view.h"

namespace {

class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::LoadDialogLibraries();
        parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        view = CreateWindowExA(0, "RichEdit20A", "", WS_CHILD | ES_MULTILINE, 0, 0, 400, 300, parent, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        LogViewInit(&log, view, &drawing);
    }
    void TearDown() override
    {
        DrawDeferred(&drawing, parent);
        DestroyWindow(parent);
    }

    HWND parent = nullptr;
    HWND view = nullptr;
    DeferredDrawing drawing = {};
    LogView log;
};

// length bytes of lines of 64, each ending in CR LF (the last one shorter).
std::string Lines(size_t length, char letter)
{
    std::string text;
    while (text.size() + 64 <= length) text += std::string(62, letter) + "\r\n";
    if (text.size() < length) text += std::string(length - text.size(), letter);
    return text;
}

TEST_F(LogViewTest, LinesArriveWholeAndInOrderAcrossTheQueuesSize)
{
    std::string expected;
    // Texts of every length up to a little over the queue: some fill it to one byte short of its
    // end, some overflow it, the longest cannot be queued at all.
    const size_t lengths[] = {10, LOG_VIEW_QUEUE_SIZE - 11, 1, LOG_VIEW_QUEUE_SIZE - 3, LOG_VIEW_QUEUE_SIZE - 2,
                              LOG_VIEW_QUEUE_SIZE - 1, LOG_VIEW_QUEUE_SIZE, LOG_VIEW_QUEUE_SIZE + 5, 7};
    char letter = 'a';
    for (size_t length : lengths) {
        std::string text = Lines(length, letter++);
        LogViewAppend(&log, text.c_str());
        expected += text;
    }
    LogViewFlush(&log);
    const std::string shown = uitest::RichText(view);
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);  // not printed: megabytes of letters
}

TEST_F(LogViewTest, QueuedTextWaitsForTheFlush)
{
    LogViewAppend(&log, "first\r\n");
    LogViewAppend(&log, "second\r\n");
    EXPECT_EQ(uitest::RichText(view), "");
    LogViewFlush(&log);
    EXPECT_EQ(uitest::RichText(view), "first\r\nsecond\r\n");
    LogViewFlush(&log);  // nothing queued: nothing added
    EXPECT_EQ(uitest::RichText(view), "first\r\nsecond\r\n");
}

}  // namespace
