#pragma once

#include <string>
#include <string_view>

// RFC 2045 quoted-printable: "=XX" escapes, "=" before a line break joins lines,
// blanks before a line break are padding. False on a broken escape.
bool decodequotedprintable(std::string_view in, std::string &out);
