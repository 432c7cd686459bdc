// The attachment file cipher against a plain block copy of the same file, its
// memory use for a small and a large file, and the text cipher against memcpy
// and AES-128-CTR over the same bytes.

#include "benchutil.h"
#include "cipher.h"
#include "datafolder.h"
#include "filecipher.h"
#include "servicesettings.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
constexpr qint64 blocksize = 32768;
const QString password = QStringLiteral("benchmark password");

void blockcopy(const QString &from, const QString &to)
{
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray buffer(blocksize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), blocksize);
        if (got <= 0 || out.write(buffer.constData(), got) != got)
            break;
    }
}

void aes128ctr(const QByteArray &in, QByteArray &out)
{
    static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const unsigned char iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
    int len = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                      reinterpret_cast<const unsigned char *>(in.constData()), int(in.size()));
    EVP_CIPHER_CTX_free(ctx);
}
} // namespace

int main(int argc, char **argv)
{
    // The file cipher lets events be processed between blocks, as in the program.
    QCoreApplication app(argc, argv);
    defaultservicesettings();
    TestDataFolder data;
    const QString small = data.path() + QStringLiteral("/small.bin");
    const QString big = data.path() + QStringLiteral("/big.bin");
    writerandomfile(small, 5000000);
    writerandomfile(big, 50000000);

    // Memory first, before anything else has raised the peak.
    const long base = peakresidentkb();
    QFile::remove(decodefile(encodefile(small, password, nullptr), password, nullptr));
    const long aftersmall = peakresidentkb();
    QFile::remove(decodefile(encodefile(big, password, nullptr), password, nullptr));
    const long afterbig = peakresidentkb();
    std::printf("peak resident memory growth: 5 MB file %ld kB, 50 MB file %ld kB (same buffer: growth "
                "must not follow the size)\n",
                aftersmall - base, afterbig - base);

    // The rounds alternate, each after a sync, so that the write-back of
    // earlier rounds weighs on the cipher and the copy alike.
    const QString copy = data.path() + QStringLiteral("/copy.bin");
    QString coded, decoded;
    double tcopy = 1e100, tencode = 1e100, tdecode = 1e100;
    for (int round = 0; round < 7; ++round) {
        // The previous round's outputs go before the clock starts: deleting a
        // file is part of neither the copy nor the cipher.
        QFile::remove(copy);
        if (!coded.isEmpty())
            QFile::remove(coded);
        if (!decoded.isEmpty())
            QFile::remove(decoded);
        ::sync();
        tcopy = std::min(tcopy, besttime(1, [&] { blockcopy(big, copy); }));
        ::sync();
        tencode = std::min(tencode, besttime(1, [&] { coded = encodefile(big, password, nullptr); }));
        ::sync();
        tdecode = std::min(tdecode, besttime(1, [&] { decoded = decodefile(coded, password, nullptr); }));
    }
    report(QStringLiteral("encodefile 50 MB"), tencode, QStringLiteral("block copy 50 MB, 32 KB"), tcopy,
           1.5);
    report(QStringLiteral("decodefile 50 MB"), tdecode, QStringLiteral("block copy 50 MB, 32 KB"), tcopy,
           1.5);

    QByteArray text(10000000, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = char(i * 2654435761u >> 13);
    QByteArray out(text.size(), Qt::Uninitialized);
    const double tmemcpy =
        besttime(10, [&] { std::memcpy(out.data(), text.constData(), size_t(text.size())); });
    const double taes = besttime(10, [&] { aes128ctr(text, out); });
    QByteArray enc;
    const double tenc = besttime(10, [&] { enc = encodetxt(text, password); });
    const double tdec = besttime(10, [&] { out = decodetxt(enc, password); });
    if (out != text)
        std::printf("decodetxt did not restore the text\n");
    report(QStringLiteral("encodetxt 10 MB"), tenc, QStringLiteral("memcpy 10 MB"), tmemcpy);
    report(QStringLiteral("decodetxt 10 MB"), tdec, QStringLiteral("memcpy 10 MB"), tmemcpy);
    report(QStringLiteral("encodetxt 10 MB"), tenc, QStringLiteral("AES-128-CTR 10 MB"), taes);
    report(QStringLiteral("decodetxt 10 MB"), tdec, QStringLiteral("AES-128-CTR 10 MB"), taes);
    return 0;
}
