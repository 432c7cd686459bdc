#pragma once

#include <string>
#include <string_view>

// Blanks, tabs and line breaks removed at both ends.
std::string trimmed(std::string_view s);
// True for exactly `length` characters 0-9 and a-f.
bool islowerhex(std::string_view text, size_t length);
// Lower-cases the ASCII capitals only; other bytes (UTF-8 included) stay.
std::string asciilower(std::string_view text);
// The value of a hex digit of either case, or -1.
inline int hexdigitvalue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
