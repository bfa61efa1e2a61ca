// Conversion between UTF-8 (zevpack's own text) and code page 932 (the updater's text).
// Uses a checked-in table generated from glibc's iconv, so every build converts the same way.
#ifndef ZEV_AUTHORING_CP932_H
#define ZEV_AUTHORING_CP932_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zev {

// Thrown when a text cannot be converted; what() names the field and the character.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Cp932Use {
    Text,  // titles, documents: U+00A5 and U+203E become 0x5C and 0x7E as the code page shows them
    Name,  // file names and paths: those two would turn into a backslash and a tilde, so they are refused
};

// Converts UTF-8 to code page 932. `field` names the text in error messages.
// Throws ConversionError for malformed UTF-8 or a character the code page lacks.
std::string Utf8ToCp932(const std::string& utf8, const std::string& field, Cp932Use use = Cp932Use::Text);

// Converts code page 932 to UTF-8; bytes that are not valid code page 932 become U+FFFD.
std::string Cp932ToUtf8(const std::string& cp932);

// Documents: LF and lone CR line ends become CR LF (and CR LF stays), then the text is converted.
std::string DocumentToCp932(const std::string& utf8, const std::string& field);

}  // namespace zev

#endif
