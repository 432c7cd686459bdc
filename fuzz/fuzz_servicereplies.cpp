// The service client's reply parsers and form encoder on arbitrary bytes: no
// out-of-bounds access or undefined arithmetic, and each keeps its promise
// (trimmed ends, canonical numbers, lines without breaks, quoted-printable
// that restores the value in lines of at most 76 characters).

#include "accountrequests.h"
#include "messagerequests.h"
#include "requestframe.h"
#include "updatecheck.h"

#include <cstdint>
#include <cstdlib>

namespace {
// Reverses the quoted-printable encoding strictly: "=" before CR LF is a soft break and is
// dropped, "=" before two hex digits gives that byte, and any other use of "=" aborts the run.
QByteArray qpdecode(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != '=') {
            out += text.at(i);
        } else if (text.mid(i + 1, 2) == "\r\n") {
            // Together with the loop's own step this moves past both the CR and the LF.
            i += 2;
        } else {
            bool ok = false;
            out += char(text.mid(i + 1, 2).toInt(&ok, 16));
            if (!ok)
                abort();
            i += 2;
        }
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    // The trimmed reply must begin and end with a byte above 32 (or be empty) and must occur
    // unchanged inside the input.
    const QByteArray trimmed = trimreply(input);
    if (!trimmed.isEmpty() && (quint8(trimmed.front()) <= 32 || quint8(trimmed.back()) <= 32))
        abort();
    if (!input.contains(trimmed))
        abort();

    // Both widths are tried: a parsed value must parse again from its canonical decimal form to
    // the same number, and at 32 bits it must lie in the range of a signed 32-bit integer.
    for (bool bits32 : {true, false}) {
        qint64 v = 0;
        if (parsenumber(input, v, bits32)) {
            qint64 again = 0;
            if (!parsenumber(QByteArray::number(v), again, bits32) || again != v)
                abort();
            if (bits32 && (v < -2147483648LL || v > 2147483647LL))
                abort();
        }
    }

    for (const QByteArray &line : splitlines(input))
        if (line.contains('\r') || line.contains('\n'))
            abort();
    QByteArrayList list;
    // A non-negative count other than contactgone must equal the number of entries put into the
    // list.
    const qint64 count = msgcountresult(trimmed, false, list);
    if (count >= 0 && count != contactgone && count != list.size())
        abort();

    // Decoding the encoding must give back the input byte for byte.
    const QByteArray qp = quotedprintable(input);
    if (qpdecode(qp) != input)
        abort();
    // After a CR before the LF is dropped, each line holds at most 76 characters, a trailing
    // soft-break "=" included, and never ends in a space or tab.
    for (QByteArray line : qp.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > 76 || line.endsWith(' ') || line.endsWith('\t'))
            abort();
    }

    // The results are not checked; these calls only have to run on any input without a memory or
    // arithmetic fault.
    versionweight(input);
    isnewerversion(input, trimmed);
    isvalidemail(input);
    return 0;
}
