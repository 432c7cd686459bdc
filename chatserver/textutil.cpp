/*
 * Small text helpers for the chat server: trimming blank space, checking lower-case hex of a fixed
 * length and lower-casing ASCII capitals.
 */
#include "textutil.h"

std::string trimmed(std::string_view s)
{
    const char *ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    // A non-blank character exists here, so the backward search cannot fail: for "  ab\n", b is 2
    // and the last non-blank is 3, giving length 2.
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

bool islowerhex(std::string_view text, size_t length)
{
    if (text.size() != length)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string asciilower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}
