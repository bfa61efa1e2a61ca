// Window-free helpers of the dialogs: percentage labels, bounded filling of log texts, centring.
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

TEST(FailureText, CoversExactlyTheErrorCodes)
{
    EXPECT_EQ(FailureText(ERR_PACKAGE_OPEN - 1), nullptr);
    EXPECT_EQ(FailureText(ERR_PROCESS_LIST + 1), nullptr);
    EXPECT_EQ(FailureText(RESULT_CANCELLED), nullptr);
    for (DWORD code = ERR_PACKAGE_OPEN; code <= ERR_PROCESS_LIST; ++code) {
        const char* text = FailureText(code);
        ASSERT_NE(text, nullptr) << std::hex << code;
        EXPECT_EQ(strncmp(text, "[エラー] ", strlen("[エラー] ")), 0) << std::hex << code;
        // Only the folder failure names the product.
        EXPECT_EQ(strstr(text, "%s") != nullptr, code == ERR_TARGET_FOLDER) << std::hex << code;
    }
}

TEST(FormatWithText, FillsTheOnePlaceholder)
{
    char text[LOG_TEXT_SIZE];
    FormatWithText(text, sizeof(text), "[%s] 削除中です...\r\n", "C:\\a\\b.txt");
    EXPECT_STREQ(text, "[C:\\a\\b.txt] 削除中です...\r\n");
    FormatWithText(text, sizeof(text), "[%s]\r\n", nullptr);
    EXPECT_STREQ(text, "[]\r\n");
    FormatWithText(text, sizeof(text), "no placeholder\r\n", "ignored");
    EXPECT_STREQ(text, "no placeholder\r\n");
}

// At the limit the argument is cut, the line end kept, and a double-byte character is never
// split; nothing is written past the capacity.
TEST(FormatWithText, CutsTheArgumentToFitAtCharacterBoundaries)
{
    const struct {
        size_t capacity;
        const char* argument;
        const char* expected;
    } cases[] = {
        {9, "abcdef", "[abcd]\r\n"},    // 8 bytes and the terminator
        {10, "abcdef", "[abcde]\r\n"},
        {11, "abcdef", "[abcdef]\r\n"},
        {12, "abcdef", "[abcdef]\r\n"},
        {9, "表示表示", "[表示]\r\n"},  // 4 bytes of room: two whole characters
        {10, "表示表示", "[表示]\r\n"},  // 5 bytes: the third character does not fit
        {11, "表示表示", "[表示表]\r\n"},
        {5, "abc", "[]\r\n"},            // no room left for the argument
        {3, "abc", "[]"},                // not even for the whole line end
    };
    for (const auto& c : cases) {
        char text[32];
        memset(text, 'x', sizeof(text));
        FormatWithText(text, c.capacity, "[%s]\r\n", c.argument);
        EXPECT_STREQ(text, c.expected) << "capacity " << c.capacity;
        EXPECT_EQ(text[c.capacity], 'x') << "capacity " << c.capacity;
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
