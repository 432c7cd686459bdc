/*
 * Checks the text cipher, the stored password form and base64 decoding. referenceencode writes the
 * cipher as a plain byte-by-byte recurrence, and encodetxt and CipherState must equal it byte for
 * byte and decode back to the input. CipherState carries its running values between calls, so
 * blocks fed in order must give the bytes of one call over the whole buffer. The row tables for
 * mod256 and base64decode fix the edge cases of negative values, padding and characters outside
 * the alphabet.
 */
#include "cipher.h"
#include "servicesettings.h"
#include "state.h"

#include <QCryptographicHash>
#include <QTest>

// The recurrence written out byte by byte, as the reference the fast cipher must match.
static QByteArray referenceencode(const QByteArray &data, const QString &pwd, int h)
{
    // The key is makekey's text as Latin-1, 122 bytes as makekeyIsDigestAndKeyPhrase shows.
    const QByteArray k = makekey(pwd).toLatin1();
    int s = 0;
    for (char c : k)
        s += quint8(c);
    // The start value t0 mixes the key's byte sum, its length and the mixing byte h, reduced to
    // 0..255.
    const int t0 = (s + int(k.size()) + h) & 0xff;
    int t = t0, p = 0, j = 0;
    QByteArray out = data;
    for (int i = 0; i < data.size(); ++i) {
        const int c = quint8(data[i]);
        // Each output byte adds the key byte, the plain byte, the running value and the previous
        // plain byte, mod 256; a decoder holding the same state can subtract them back.
        const int o = (quint8(k[j]) + c + t + p) & 0xff;
        out[i] = char(o);
        p = c;
        // The running value is the last output minus t0, so every byte depends on all bytes
        // enciphered before it.
        t = (o - t0) & 0xff;
        // The key position wraps after the last key byte, so byte index 122 uses key byte 0 again.
        j = (j + 1) % int(k.size());
    }
    return out;
}

class TestCipher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { defaultservicesettings(); }

    void mod256_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("-1") << -1 << 255;
        QTest::newRow("255") << 255 << 255;
        QTest::newRow("256") << 256 << 0;
        QTest::newRow("-256") << -256 << 0;
        // Negatives come out in 0..255 too: -257 + 512 = 255, and 1000 - 768 = 232.
        QTest::newRow("-257") << -257 << 255;
        QTest::newRow("1000") << 1000 << 232;
    }
    void mod256()
    {
        QFETCH(int, value);
        QFETCH(int, expected);
        QCOMPARE(::mod256(value), expected);
    }

    void makekeyIsDigestAndKeyPhrase()
    {
        const QString k = makekey(QStringLiteral("geheim"));
        // 122 = the 32 hex digits of the password's MD5 plus the key phrase, so the key phrase is
        // 90 characters long.
        QCOMPARE(k.size(), 122);
        QCOMPARE(k.left(32).toLatin1(), QCryptographicHash::hash("geheim", QCryptographicHash::Md5).toHex());
        QCOMPARE(k.mid(32).toLatin1(), keyphrase);
        // The empty password is a valid key source.
        QCOMPARE(makekey(QString()).left(32), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    }

    // The fast cipher must give exactly the bytes of the byte-by-byte recurrence,
    // across the 16-byte vector steps, the key wrap after 122 bytes and odd tails.
    void matchesReferenceRecurrence_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("password");
        // The lengths straddle the 16-byte steps (15, 16, 17, 31, 32, 33) and the key wrap at 122
        // (121, 122, 123, 244); 4099 leaves an odd tail after many steps.
        for (int len : {0, 1, 15, 16, 17, 31, 32, 33, 50, 121, 122, 123, 244, 1000, 4099})
            QTest::newRow(qPrintable(QString::number(len))) << len << QStringLiteral("pässwörd");
        QTest::newRow("empty password") << 300 << QString();
    }
    void matchesReferenceRecurrence()
    {
        QFETCH(int, length);
        QFETCH(QString, password);
        QByteArray data(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            data[i] = char((i * 131 + 7) ^ (i >> 3));
        const QByteArray enc = encodetxt(data, password);
        // encodetxt is checked against the recurrence with mixing byte 0.
        QCOMPARE(enc, referenceencode(data, password, 0));
        QCOMPARE(decodetxt(enc, password), data);
    }

    // Blocks fed one after another continue the cipher state.
    void blockwiseEqualsWhole()
    {
        QByteArray data(70000, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + (i >> 9));
        // The mixing values 0, 0x5a and 255 change only the start value t0 of the recurrence.
        for (int mixing : {0, 0x5a, 255}) {
            QByteArray whole = data;
            CipherState(QStringLiteral("pw"), mixing).encode(whole.data(), whole.size());
            QCOMPARE(whole, referenceencode(data, QStringLiteral("pw"), mixing));
            QByteArray parts = data;
            CipherState enc(QStringLiteral("pw"), mixing);
            // 32768 = 268 * 122 + 72, so the next pieces start in the middle of the key; the
            // 5-byte piece also leaves the third one off the 16-byte steps.
            enc.encode(parts.data(), 32768);
            enc.encode(parts.data() + 32768, 5);
            enc.encode(parts.data() + 32773, parts.size() - 32773);
            QCOMPARE(parts, whole);
            CipherState dec(QStringLiteral("pw"), mixing);
            // Decoding splits at 33 instead, so the result must not depend on where the buffer was
            // cut.
            dec.decode(parts.data(), 33);
            dec.decode(parts.data() + 33, parts.size() - 33);
            QCOMPARE(parts, data);
        }
    }

    void propertiesOfTheTextCipher()
    {
        QVERIFY(encodetxt(QByteArray(), QStringLiteral("x")).isEmpty());
        QVERIFY(decodetxt(QByteArray(), QStringLiteral("x")).isEmpty());
        const QByteArray text = "Hallo Welt, zweimal derselbe Text.";
        // The same text and password give the same bytes, so nothing random enters the text
        // cipher.
        QCOMPARE(encodetxt(text, QStringLiteral("a")), encodetxt(text, QStringLiteral("a")));
        QVERIFY(encodetxt(text, QStringLiteral("a")) != text);
        const QByteArray wrong = decodetxt(encodetxt(text, QStringLiteral("a")), QStringLiteral("b"));
        // A wrong password still decodes to the full length with no error sign, just different
        // bytes.
        QCOMPARE(wrong.size(), text.size());
        QVERIFY(wrong != text);
    }

    void storedPasswordForm()
    {
        QCOMPARE(pwdtostored(QByteArray()), QByteArray());
        const QByteArray stored = pwdtostored("Sommer2024!");
        // The stored form is the text cipher with the empty password, then base64; an empty
        // password stays empty.
        QCOMPARE(stored, encodetxt("Sommer2024!", QString()).toBase64());
        QCOMPARE(storedtopwd(stored), QByteArray("Sommer2024!"));
    }

    void base64decode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("full groups") << QByteArray("SGFsbG8h") << QByteArray("Hallo!");
        QTest::newRow("two chars give one byte") << QByteArray("SA") << QByteArray("H");
        QTest::newRow("three chars give two") << QByteArray("SGE") << QByteArray("Ha");
        QTest::newRow("padded") << QByteArray("SGE=") << QByteArray("Ha");
        // Decoding stops at the first character outside the alphabet, so the group after the line
        // break is dropped.
        QTest::newRow("line break stops") << QByteArray("SGFsbG8h\r\nSGFsbG8h") << QByteArray("Hallo!");
        QTest::newRow("blank stops") << QByteArray("SGFs bG8h") << QByteArray("Hal");
        // A pad in the second position makes its group yield nothing, and a pad in the third
        // yields one byte; decoding then goes on with the next group.
        QTest::newRow("second is pad: nothing") << QByteArray("S===SGFs") << QByteArray("Hal");
        QTest::newRow("third is pad: one byte") << QByteArray("SG=hSGFs") << QByteArray("H") + "Hal";
        QTest::newRow("goes on after a padded group") << QByteArray("SA==SGE=") << QByteArray("HHa");
        // An invalid first group yields nothing at all, even though a valid group follows.
        QTest::newRow("invalid first group") << QByteArray("!!!!SGFs") << QByteArray();
    }
    void base64decode()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(::base64decode(text), expected);
    }

    void base64RoundTrip()
    {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all += char(i);
        // n runs 0, 37, 74, up to 222, which gives lengths with remainder 0, 1 and 2 modulo 3, so
        // every padding case.
        for (int n = 0; n < 256; n += 37)
            QCOMPARE(::base64decode(all.left(n).toBase64()), all.left(n));
    }
};

QTEST_GUILESS_MAIN(TestCipher)
#include "tst_cipher.moc"
