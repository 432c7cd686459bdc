// The chat server's request reader fed the way a connection feeds it: what it
// leaves unused is kept and offered again with the next bytes. Whatever a
// client sends without end, that remainder stays within the head limit and the
// request is refused once it passes it.

#include "../../chatserver/endpoints.h"
#include "../../chatserver/options.h"
#include "../../chatserver/requestreader.h"
#include "../../chatserver/store.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr size_t headlimit = 16384;
constexpr size_t piece = 4096; // what one read hands over

} // namespace

class TestRequestReader : public QObject {
    Q_OBJECT

private slots:
    void endless_data();
    void endless();
};

void TestRequestReader::endless_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("repeat"); // sent again and again after start

    const QByteArray post = "POST /chat/checkversion.php HTTP/1.1\r\nHost: x\r\n"
                            "Content-Type: multipart/form-data; boundary=b\r\n";
    const QByteArray te = post + "Transfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("header field") << post + "X-Pad: " << QByteArray("a");
    QTest::newRow("header fields") << post << QByteArray("X-Pad: a\r\n");
    QTest::newRow("chunk extension") << te + "1;a=" << QByteArray("a");
    QTest::newRow("chunk extensions") << te + "1" << QByteArray(";a=b");
    QTest::newRow("chunk size of leading zeros") << te << QByteArray("0000");
    QTest::newRow("trailer field") << te + "1\r\nx\r\n0\r\nX-T: " << QByteArray("a");
    QTest::newRow("trailer fields") << te + "1\r\nx\r\n0\r\n" << QByteArray("X-T: a\r\n");
}

void TestRequestReader::endless()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, repeat);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Store store(dir.path().toStdString());
    const ServerOptions options;
    ChatService service(store, options);
    RequestReader reader(service);

    QByteArray stream = start;
    while (stream.size() < qsizetype(16 * headlimit))
        stream += repeat;
    QByteArray pending;
    qsizetype fed = 0;
    while (fed < stream.size() && reader.stage() != RequestReader::Stage::complete) {
        pending += stream.mid(fed, piece);
        fed += piece;
        qsizetype used = 0;
        while (used < pending.size() && reader.stage() != RequestReader::Stage::complete) {
            const size_t n = reader.put(pending.constData() + used, size_t(pending.size() - used));
            if (n == 0)
                break;
            used += qsizetype(n);
        }
        pending.remove(0, used);
        QVERIFY2(size_t(pending.size()) <= headlimit, QByteArray::number(pending.size()).constData());
    }
    QCOMPARE(reader.stage(), RequestReader::Stage::complete);
    QVERIFY(!reader.whole());
    QVERIFY(size_t(fed) <= start.size() + headlimit + piece);
    const HttpResponse res = reader.reply();
    QCOMPARE(res.status, 400);
}

QTEST_GUILESS_MAIN(TestRequestReader)
#include "tst_requestreader.moc"
