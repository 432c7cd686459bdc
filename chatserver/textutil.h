#pragma once

#include <string>
#include <string_view>

// Blanks, tabs and line breaks removed at both ends.
std::string trimmed(std::string_view s);
// True for exactly `length` characters 0-9 and a-f.
bool islowerhex(std::string_view text, size_t length);
// Lower-cases the ASCII capitals only; other bytes (UTF-8 included) stay.
std::string asciilower(std::string_view text);
