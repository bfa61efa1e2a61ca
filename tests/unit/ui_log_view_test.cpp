// The log view's queue: lines go in whole and in order however they fall against its size, and
// only when it is emptied; a long log keeps its latest lines.
#include <gtest/gtest.h>

#include <cstdio>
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

// A long run keeps the view's latest lines, each whole: the older ones go by halves, cut where a
// line starts even though the lines wrap (the view is narrower than a line, and lines of different
// lengths take different numbers of rows).
std::string NumberedLine(int number)
{
    char start[16];
    wsprintfA(start, "line %06d ", number);
    return start + std::string(40 + number % 7 * 45, 'x') + "\r\n";
}

TEST_F(LogViewTest, ALongLogKeepsItsLatestLinesWhole)
{
    int count = 0;
    for (size_t added = 0; added < 3 * LOG_VIEW_TRIM_AT; ++count) {
        const std::string line = NumberedLine(count);
        LogViewAppend(&log, line.c_str());
        added += line.size();
    }
    LogViewFlush(&log);
    const std::string shown = uitest::RichText(view);
    ASSERT_GT(shown.size(), 0u);
    EXPECT_LT(shown.size(), LOG_VIEW_TRIM_AT + LOG_VIEW_QUEUE_SIZE);
    int first = -1;
    ASSERT_EQ(std::sscanf(shown.c_str(), "line %06d ", &first), 1) << shown.substr(0, 80);
    EXPECT_GT(first, 0);
    std::string expected;
    for (int i = first; i < count; ++i) expected += NumberedLine(i);
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);  // not printed: hundreds of kilobytes
}

}  // namespace
