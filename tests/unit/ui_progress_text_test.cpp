// Window-free helpers of the dialogs: percentage labels and centring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/app_state.h"
#include "ui/dialog_common.h"
#include "ui/progress_text.h"

namespace {

TEST(FormatPercent, OneDecimalOfThePerMilleValue)
{
    const struct {
        DWORD value;
        const char* text;
    } cases[] = {{0, "0.0%"}, {5, "0.5%"}, {734, "73.4%"}, {999, "99.9%"}, {1000, "100.0%"},
                 // Not clamped: the largest value the progress computation gives still fits.
                 {1500, "150.0%"}, {0x7FFFFFFF, "214748364.7%"}, {0xFFFFFFFF, "429496729.5%"}};
    for (const auto& c : cases) {
        char text[PERCENT_TEXT_SIZE];
        memset(text, 'x', sizeof(text));
        FormatPercent(text, c.value);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(CentredOrigin, HalvesTheFreeSpaceWhereverTheWindowIs)
{
    const struct {
        RECT window;
        int width, height;
        LONG x, y;
    } cases[] = {
        {{0, 0, 540, 400}, 1280, 1024, 370, 312},
        {{100, 50, 641, 451}, 1280, 1024, 369, 311},   // odd sizes round toward zero
        {{-20, -10, 1380, 1090}, 1280, 1024, -60, -38},  // larger than the screen
    };
    for (const auto& c : cases) {
        POINT origin = CentredOrigin(&c.window, c.width, c.height);
        EXPECT_EQ(origin.x, c.x);
        EXPECT_EQ(origin.y, c.y);
    }
}

}  // namespace
