/*
 * Decodes input line by line: each line loses its CR and trailing blanks, then its "=XX" escapes.
 * A trailing "=" joins it to the next line; otherwise lines are joined with CRLF. For example,
 * "a=3Db=\r\nc" gives "a=bc".
 */
#include "quotedprintable.h"

#include "textutil.h"

bool decodequotedprintable(std::string_view in, std::string &out)
{
    out.clear();
    out.reserve(in.size());
    size_t pos = 0;
    // "<=" lets an input ending in '\n' produce a final empty line; the loop stops through `last`.
    while (pos <= in.size()) {
        size_t eol = in.find('\n', pos);
        const bool last = eol == std::string_view::npos;
        std::string_view line = in.substr(pos, last ? std::string_view::npos : eol - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // A "=" that ends a line, or the whole value, is a soft break.
        bool soft = false;
        if (!line.empty() && line.back() == '=') {
            soft = true;
            line.remove_suffix(1);
        }
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '=') {
                out += line[i];
                continue;
            }
            // An escape needs two more characters on the line, so "=4" fails.
            if (i + 2 >= line.size())
                return false;
            const int hi = hexdigitvalue(line[i + 1]), lo = hexdigitvalue(line[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (last)
            break;
        if (!soft)
            out += "\r\n";
        pos = eol + 1;
    }
    return true;
}
