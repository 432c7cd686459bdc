// The chat server's quoted-printable decoder of form fields: never fails on
// any input, and gives back exactly what a strict encoder made of the bytes.

#include "../chatserver/quotedprintable.cpp"

#include <cstdint>
#include <cstdlib>

namespace {

// Escapes all but printable ASCII; a blank is escaped where a line break
// follows it, so no padding rule can eat it.
std::string encode(std::string_view data)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out, line;
    for (size_t i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        std::string chunk;
        if (c >= 33 && c <= 126 && c != '=')
            chunk.assign(1, char(c));
        else if ((c == ' ' || c == '\t') && line.size() < 74 && i + 1 < data.size())
            chunk.assign(1, char(c));
        else
            chunk = std::string("=") + hex[c >> 4] + hex[c & 15];
        if (line.size() + chunk.size() > 75) {
            if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
                const char last = line.back();
                line.pop_back();
                line += std::string("=") + hex[last >> 4] + hex[last & 15];
            }
            out += line + "=\r\n";
            line.clear();
        }
        line += chunk;
    }
    return out + line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::string out;
    decodequotedprintable(input, out);

    std::string back;
    if (!decodequotedprintable(encode(input), back) || back != input)
        std::abort();
    return 0;
}
