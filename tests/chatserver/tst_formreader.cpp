// The chat server's form reader takes a body in whatever pieces the network
// hands over: the same form comes out whether it arrives whole, a byte at a
// time or cut anywhere else, delimiters and part heads included.

#include "../../chatserver/formreader.h"
#include "chatwire.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Fields as "name=value" lines in name order, then the file part's bytes.
QByteArray describe(const Form &form)
{
    QByteArray out;
    for (const auto &[name, value] : form.fields)
        out += QByteArray::fromStdString(name) + "=" + QByteArray::fromStdString(value) + "\n";
    if (form.file) {
        QFile f(QString::fromStdString(form.file->path.string()));
        out += "file:" + (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return out;
}

} // namespace

class TestFormReader : public QObject {
    Q_OBJECT

private slots:
    void pieces_data();
    void pieces();
};

void TestFormReader::pieces_data()
{
    QTest::addColumn<QByteArray>("contenttype");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    // File bytes that look like the start of a delimiter without being one.
    const QByteArray tricky = "a\r\n--" + boundary.left(10) + "\r\n-\r\n--" + boundary.chopped(1) + "x\r\n--";
    const QByteArray longtext = QByteArray(200, 'q') + " =\xc3\xa4 end";
    QTest::newRow("the client's form")
        << formtype()
        << formbody({{"sign", defaulttoken, {}}, {"text", longtext, {}}, {"file1", tricky, "varnholm1.tmp"}})
        << "sign=" + defaulttoken + "\ntext=" + longtext + "\nfile:" + tricky;
    QTest::newRow("quoted boundary, capitals, other parameters")
        << QByteArray("Multipart/Form-Data; charset=utf-8; boundary=\"" + boundary + "\"")
        << formbody({{"key", "k", {}}, {"file1", "bytes", "f.tmp"}}) << QByteArray("key=k\nfile:bytes");
    QTest::newRow("preamble and epilogue")
        << formtype()
        << "preamble\r\n" + formbody({{"key", "k", {}}}) + "epilogue\r\n--" + boundary + "--\r\n"
        << QByteArray("key=k\n");
    QTest::newRow("empty value and empty file")
        << formtype() << formbody({{"lang", "", {}}, {"file1", "", "f.tmp"}}) << QByteArray("lang=\nfile:");
    QTest::newRow("file ends in line breaks")
        << formtype() << formbody({{"file1", "\r\n\r\n--\r\n", "f.tmp"}})
        << QByteArray("file:\r\n\r\n--\r\n");
}

void TestFormReader::pieces()
{
    QFETCH(QByteArray, contenttype);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);

    QTemporaryDir incoming;
    QVERIFY(incoming.isValid());
    for (const qsizetype piece : {body.size(), qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(4096)}) {
        {
            FormReader reader(contenttype.toStdString(), "file1", incoming.path().toStdString());
            for (qsizetype at = 0; at < body.size(); at += piece)
                QVERIFY(reader.consume(body.constData() + at, size_t(qMin(piece, body.size() - at))));
            Form form;
            const auto error = reader.finish(form);
            QVERIFY2(!error, error ? error->message.c_str() : "");
            QCOMPARE(describe(form), expected);
        }
        // The upload goes with the form.
        QVERIFY(QDir(incoming.path()).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestFormReader)
#include "tst_formreader.moc"
