// UTF-8 to code page 932 conversion: the same table on every build, clear refusals.
#include <gtest/gtest.h>

#include "authoring/lib/cp932.h"

namespace zev {
namespace {

TEST(Cp932, ConvertsJapaneseTextBothWays)
{
    struct Case {
        const char* utf8;
        const char* cp932;
    } cases[] = {
        {"abc 123", "abc 123"},
        {"ポ", "\x83\x7C"},                  // the second byte is '|'
        {"表示", "\x95\x5C\x8E\xA6"},        // the second byte of 表 is '\'
        {"ｱｲ", "\xB1\xB2"},                  // half-width katakana are single bytes
        {"①", "\x87\x40"},                   // NEC row 13
        {"～", "\x81\x60"},                  // full-width tilde
        {"〜", "\x81\x60"},                  // wave dash, as glibc maps it
        {"髙", "\xFB\xFC"},                  // IBM extension
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToCp932(c.utf8, "field"), c.cp932);
    }
    EXPECT_EQ(Cp932ToUtf8("\x83\x7C\x95\x5C"), "ポ表");
    EXPECT_EQ(Cp932ToUtf8("\x81"), "\xEF\xBF\xBD");  // a lead byte without its trail
}

TEST(Cp932, RefusesWhatTheCodePageLacksNamingTheField)
{
    for (const char* text : {"©", "€", "😀", "한국어", "\xC3\x28", "\xE3\x81"}) {
        SCOPED_TRACE(text);
        try {
            Utf8ToCp932(std::string("ok ") + text, "title");
            FAIL() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("title: ", 0), 0u) << error.what();
        }
    }
}

TEST(Cp932, NamesRefuseCharactersThatWouldBecomeSeparators)
{
    EXPECT_EQ(Utf8ToCp932("¥100", "title", Cp932Use::Text), "\\100");
    EXPECT_THROW(Utf8ToCp932("a¥b.txt", "name", Cp932Use::Name), ConversionError);
    EXPECT_THROW(Utf8ToCp932("a‾b.txt", "name", Cp932Use::Name), ConversionError);
    EXPECT_EQ(Utf8ToCp932("表.txt", "name", Cp932Use::Name), "\x95\x5C.txt");
}

TEST(Cp932, DocumentsGetCrLfLineEnds)
{
    EXPECT_EQ(DocumentToCp932("a\nb\r\nc\rd\n", "doc"), "a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(DocumentToCp932("\xEF\xBB\xBFノート\n", "doc"), "\x83\x6D\x81\x5B\x83\x67\r\n");
    EXPECT_THROW(DocumentToCp932("\xE2\x82\xAC\n", "documents.before"), ConversionError);
}

}  // namespace
}  // namespace zev
