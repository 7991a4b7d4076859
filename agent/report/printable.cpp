#include "printable.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 character at text[at] (1 to 4), and its code
// point; 0 for a byte that starts none: a stray continuation byte, an
// overlong form, a surrogate or a character cut off at the end.
int utf8Character(const std::string &text, std::size_t at, std::uint32_t &code)
{
    const auto c = std::uint8_t(text[at]);
    int length = 0;
    std::uint8_t low = 0x80, high = 0xbf; // the range of the second byte
    if (c < 0x80) {
        code = c;
        return 1;
    }
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (at + std::size_t(length) > text.size())
        return 0;
    code = c & (0x7fu >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = std::uint8_t(text[at + std::size_t(k)]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf))
            return 0;
        code = (code << 6) | (next & 0x3fu);
    }
    return length;
}

// Characters a terminal acts on or that reorder or break the line: the C1
// controls (U+0085 is a line break, U+009B starts an escape sequence on some
// terminals), the line and paragraph separators and the bidirectional
// overrides, which can make a name read as another.
bool invisibleControl(std::uint32_t code)
{
    return (code >= 0x80 && code <= 0x9f) || code == 0x200e || code == 0x200f || (code >= 0x2028 && code <= 0x202e) ||
        (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string printable(const std::string &text, std::size_t limit)
{
    std::string out;
    std::size_t shown = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (shown++ == limit)
            return out + "\u2026";
        std::uint32_t code = 0;
        const int length = utf8Character(text, at, code);
        char escaped[16];
        if (length == 0) {
            // Not UTF-8: each such byte stands alone, so that a terminal in
            // a Latin-1 locale never sees a raw 0x80..0x9f either.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(std::uint8_t(text[at])));
            out += escaped;
            ++at;
            continue;
        }
        if (code == '\n') {
            out += "\\n";
        } else if (code < 0x20 || code == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(code));
            out += escaped;
        } else if (invisibleControl(code)) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(code));
            out += escaped;
        } else {
            out.append(text, at, std::size_t(length));
        }
        at += std::size_t(length);
    }
    return out;
}
