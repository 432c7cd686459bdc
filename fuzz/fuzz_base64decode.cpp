// The Base64 decoder on arbitrary text: it never reads or writes out of
// bounds, never gives more than three bytes per group of four, and restores
// what the standard encoder wrote.

#include "cipher.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray decoded = base64decode(input);
    if (decoded.size() > (input.size() + 3) / 4 * 3)
        abort();
    if (base64decode(input.toBase64()) != input)
        abort();
    return 0;
}
