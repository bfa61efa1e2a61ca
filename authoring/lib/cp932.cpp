/*
 * Converts text between UTF-8 and code page 932 by looking each character up in two tables of
 * (from, to) pairs: kCp932Encode maps code points to one- or two-byte codes, and kCp932Decode maps
 * codes back. Utf8ToCp932 decodes the UTF-8 one sequence at a time and throws on the first
 * sequence or character it cannot handle. DocumentToCp932 builds on it and then rewrites every
 * line end as CR LF. Cp932ToUtf8 never fails: an unknown code becomes U+FFFD.
 */
#include "authoring/lib/cp932.h"

#include <algorithm>
#include <cstdio>

#include "support/path_text.h"

namespace zev {

namespace {

struct Cp932Pair {
    uint16_t from;
    uint16_t to;
};

#include "authoring/lib/cp932_table.inc"

std::string CodePointText(uint32_t cp)
{
    char buffer[16];
    // At least four hex digits, so U+E9 prints as U+00E9 and U+1F600 keeps all five.
    std::snprintf(buffer, sizeof buffer, "U+%04X", unsigned(cp));
    return buffer;
}

// Decodes one UTF-8 sequence at text[pos]; returns false for malformed input.
bool NextCodePoint(const std::string& text, size_t& pos, uint32_t& cp)
{
    // The lead byte fixes the sequence length; 0xC0, 0xC1 and 0xF5 and above can only start
    // overlong or out-of-range sequences, so they are refused at once.
    const uint8_t first = uint8_t(text[pos]);
    int extra;
    uint32_t min;
    if (first < 0x80) { cp = first; ++pos; return true; }
    if (first >= 0xC2 && first <= 0xDF) { extra = 1; cp = first & 0x1F; min = 0x80; }
    else if (first >= 0xE0 && first <= 0xEF) { extra = 2; cp = first & 0x0F; min = 0x800; }
    else if (first >= 0xF0 && first <= 0xF4) { extra = 3; cp = first & 0x07; min = 0x10000; }
    else return false;
    // pos + extra is the index of the last byte of the sequence, which must still lie inside the
    // text.
    if (pos + extra >= text.size()) return false;
    for (int i = 1; i <= extra; ++i) {
        const uint8_t next = uint8_t(text[pos + i]);
        if ((next & 0xC0) != 0x80) return false;
        // Example: E2 82 AC gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
        // 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (below the minimum for their length), values past U+10FFFF and
    // surrogate halves. On failure pos is left at the start of the sequence.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    pos += extra + 1;
    return true;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

const Cp932Pair* Find(const Cp932Pair* begin, const Cp932Pair* end, uint32_t key)
{
    // The binary search needs the table sorted by ascending `from`; the result is null when the
    // key is absent.
    const Cp932Pair* it = std::lower_bound(begin, end, key, [](const Cp932Pair& p, uint32_t k) { return p.from < k; });
    return (it != end && it->from == key) ? it : nullptr;
}

}  // namespace

std::string Utf8ToCp932(const std::string& utf8, const std::string& field, Cp932Use use)
{
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint32_t cp;
        if (!NextCodePoint(utf8, pos, cp))
            throw ConversionError(field + ": not valid UTF-8 at byte " + std::to_string(pos));
        if (cp < 0x80) {
            out += char(cp);
            continue;
        }
        // Table keys are 16-bit, so code points above U+FFFF can never be found.
        const Cp932Pair* pair = cp <= 0xFFFF ? Find(std::begin(kCp932Encode), std::end(kCp932Encode), cp) : nullptr;
        // Names must keep their separators: a yen sign or overline that turns into 0x5C or 0x7E would
        // change which folder a file lands in, so in names only exact characters count.
        if (pair && use == Cp932Use::Name && pair->to < 0x80) pair = nullptr;
        if (!pair) {
            std::string character;
            AppendUtf8(character, cp);
            throw ConversionError(field + ": character '" + character + "' (" + CodePointText(cp) +
                                  ") cannot be represented in code page 932");
        }
        // A two-byte code is written lead byte first.
        if (pair->to > 0xFF) out += char(pair->to >> 8);
        out += char(pair->to & 0xFF);
    }
    return out;
}

std::string Cp932ToUtf8(const std::string& cp932)
{
    std::string out;
    out.reserve(cp932.size() * 3 / 2);
    for (size_t i = 0; i < cp932.size(); ++i) {
        const uint8_t byte = uint8_t(cp932[i]);
        if (byte < 0x80) {
            out += char(byte);
            continue;
        }
        uint32_t code = byte;
        // A lead byte at the very end has no partner and is looked up alone.
        if (IsLeadByte932(byte) && i + 1 < cp932.size()) code = uint32_t(byte) << 8 | uint8_t(cp932[++i]);
        const Cp932Pair* pair = Find(std::begin(kCp932Decode), std::end(kCp932Decode), code);
        AppendUtf8(out, pair ? pair->to : 0xFFFD);
    }
    return out;
}

std::string DocumentToCp932(const std::string& utf8, const std::string& field)
{
    // A byte order mark is an editor's artefact, not part of the text.
    const bool bom = utf8.compare(0, 3, "\xEF\xBB\xBF") == 0;
    // Trail bytes of code page 932 never take the values CR or LF, so line ends can be
    // mended after the conversion.
    const std::string text = Utf8ToCp932(bom ? utf8.substr(3) : utf8, field, Cp932Use::Text);
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            crlf += "\r\n";
            // A CR LF pair is consumed as one line end, so "a\r\r\nb" becomes "a\r\n\r\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            crlf += "\r\n";
        } else {
            crlf += text[i];
        }
    }
    return crlf;
}

}  // namespace zev
