#include "langid.h"
#include "language.h"
#include "state.h"
#include "uitestutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void systemlocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("langid");
        QTest::addColumn<int>("chosen");
        QTest::newRow("C") << "C" << 1033 << 1033;
        QTest::newRow("de_DE") << "de_DE" << 1031 << 1031;
        QTest::newRow("de_CH") << "de_CH" << 2055 << 1031;
        QTest::newRow("de_BE other territory") << "de_BE" << 1031 << 1031;
        QTest::newRow("hsb_DE") << "hsb_DE" << 1070 << 1031;
        QTest::newRow("en_GB") << "en_GB" << 2057 << 1033;
        QTest::newRow("en_IN") << "en_IN" << 16393 << 1033;
        QTest::newRow("haw_US") << "haw_US" << 1141 << 1033;
        QTest::newRow("ru_RU") << "ru_RU" << 1049 << 1049;
        QTest::newRow("ru_MD") << "ru_MD" << 2073 << 1049;
        QTest::newRow("uk_UA") << "uk_UA" << 1058 << 1049;
        QTest::newRow("kk_KZ") << "kk_KZ" << 1087 << 1049;
        QTest::newRow("uz_Latn_UZ") << "uz_Latn_UZ" << 1091 << 1049;
        QTest::newRow("uz_Cyrl_UZ") << "uz_Cyrl_UZ" << 2115 << 1049;
        QTest::newRow("tt_RU") << "tt_RU" << 1092 << 1049;
        QTest::newRow("he_IL") << "he_IL" << 1037 << 1037;
        QTest::newRow("fr_FR") << "fr_FR" << 1036 << 1033;
        QTest::newRow("it_IT") << "it_IT" << 1040 << 1033;
    }
    void systemlocale()
    {
        QFETCH(QString, locale);
        QFETCH(int, langid);
        QFETCH(int, chosen);
        QCOMPARE(int(langidforlocale(QLocale(locale))), langid);
        QCOMPARE(chooselangid(0, quint16(langid)), chosen);
    }

    // (argument, system language, files present) -> (file used, langcode)
    void choice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("system");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("used"); // empty: the built-in table
        QTest::addColumn<QByteArray>("code");
        const QStringList all{"1031", "1033", "1037", "1049"};
        QTest::newRow("Swiss German system") << QStringList{"p"} << 2055 << all << "1031" << QByteArray("de");
        QTest::newRow("German system, no file")
            << QStringList{"p"} << 1031 << QStringList{} << "" << QByteArray("de");
        QTest::newRow("Hebrew system") << QStringList{"p"} << 1037 << all << "1037" << QByteArray("en");
        QTest::newRow("French system") << QStringList{"p"} << 1036 << all << "1033" << QByteArray("en");
        QTest::newRow("Ukrainian system") << QStringList{"p"} << 1058 << all << "1049" << QByteArray("ru");
        QTest::newRow("argument 1049 on English")
            << QStringList{"p", "1049"} << 1033 << all << "1049" << QByteArray("ru");
        QTest::newRow("argument 1049 without file")
            << QStringList{"p", "1049"} << 1033 << QStringList{"1033"} << "" << QByteArray("ru");
        QTest::newRow("argument 1040 with file")
            << QStringList{"p", "1040"} << 1031 << QStringList{"1040"} << "1040" << QByteArray("en");
        QTest::newRow("argument 1040 without file")
            << QStringList{"p", "1040"} << 1031 << all << "" << QByteArray("en");
        QTest::newRow("argument 0") << QStringList{"p", "0"} << 1049 << all << "1049" << QByteArray("ru");
        QTest::newRow("argument -5") << QStringList{"p", "-5"} << 1031 << all << "1031" << QByteArray("de");
        QTest::newRow("argument abc") << QStringList{"p", "abc"} << 1037 << all << "1037" << QByteArray("en");
        QTest::newRow("argument beats system")
            << QStringList{"p", "1031", "x"} << 1049 << all << "1031" << QByteArray("de");
        QTest::newRow("no system group, no file")
            << QStringList{"p"} << 4096 << QStringList{} << "" << QByteArray("en");
    }
    void choice()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, system);
        QFETCH(QStringList, present);
        QFETCH(QString, used);
        QFETCH(QByteArray, code);
        QTemporaryDir dir;
        for (const QString &id : present)
            QVERIFY(writeall(langfilepath(dir.path(), id.toInt()), "marker " + id.toUtf8() + "\r\n"));
        const QString file = chooselanguage(arguments, quint16(system), dir.path());
        QCOMPARE(langcode, code);
        QCOMPARE(langtext.size(), langtextcount);
        if (used.isEmpty()) {
            QVERIFY(file.isEmpty());
            QCOMPARE(langtext.at(0), QStringLiteral("Edit your own data"));
        } else {
            QCOMPARE(file, langfilepath(dir.path(), used.toInt()));
            QCOMPARE(langtext.at(0), QStringLiteral("marker ") + used);
            // The lines the file lacks come from the built-in table.
            QCOMPARE(langtext.at(1), QStringLiteral("Settings"));
        }
    }

    void builtintable()
    {
        QTemporaryDir dir;
        chooselanguage({"p"}, 1033, dir.path());
        QCOMPARE(langtext.size(), langtextcount);
        QCOMPARE(langtext.at(34), QStringLiteral(" "));
        QCOMPARE(langtext.at(28), QStringLiteral("Varnholm - V."));
        QCOMPARE(langtext.at(20), QStringLiteral("All files|*.*"));
        QCOMPARE(langtext.at(119), QStringLiteral("Color for new message"));
        QCOMPARE(langtext.at(125), QStringLiteral("Play Voice Message in Chat"));
        QVERIFY(deflangtext.endsWith(QLatin1Char('\n')));
    }

    void filelines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("first");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n\r\nd\r\n") << QStringList{"a", "b", "", "d"};
        QTest::newRow("LF") << QByteArray("a\nb\n\nd") << QStringList{"a", "b", "", "d"};
        QTest::newRow("CR") << QByteArray("a\rb\r\rd\r") << QStringList{"a", "b", "", "d"};
        QTest::newRow("untrimmed") << QByteArray(" a \n\tb\n") << QStringList{" a ", "\tb"};
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF\xC3\xB6\n") << QStringList{"\u00f6"};
    }
    void filelines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, first);
        QTemporaryDir dir;
        QVERIFY(writeall(langfilepath(dir.path(), 1031), content));
        QVERIFY(!chooselanguage({"p"}, 1031, dir.path()).isEmpty());
        QCOMPARE(langtext.mid(0, first.size()), first);
        QCOMPARE(langtext.size(), langtextcount);
    }

    void emptyline13()
    {
        QByteArray content;
        for (int i = 0; i < langtextcount; ++i)
            content += i == 12 ? QByteArray("\r\n") : "text " + QByteArray::number(i) + "\r\n";
        QTemporaryDir dir;
        QVERIFY(writeall(langfilepath(dir.path(), 1031), content));
        chooselanguage({"p"}, 1031, dir.path());
        QCOMPARE(langtext.at(12), QString());
        QCOMPARE(langtext.at(13), QStringLiteral("text 13"));
        QCOMPARE(langtext.at(125), QStringLiteral("text 125"));
    }

    // Every shipped language file holds every text the program shows.
    void shippedfiles_data()
    {
        QTest::addColumn<int>("langid");
        QTest::newRow("German") << 1031;
        QTest::newRow("English") << 1033;
        QTest::newRow("Hebrew") << 1037;
        QTest::newRow("Russian") << 1049;
    }
    void shippedfiles()
    {
        QFETCH(int, langid);
        QFile f(langfilepath(QStringLiteral(VARNHOLM_LANG_DIR), langid));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        QVERIFY(QString::fromUtf8(content).toUtf8() == content);
        const QStringList texts = splittextlines(content);
        QCOMPARE(texts.size(), langtextcount);
        QCOMPARE(texts.at(28), QStringLiteral("Varnholm - V."));
        QVERIFY(texts.at(20).endsWith(QStringLiteral("|*.*")));
        for (int blank : {34, 95})
            QCOMPARE(texts.at(blank), QStringLiteral(" "));
        for (int i = 0; i < langtextcount; ++i)
            QVERIFY2(!texts.at(i).isEmpty(), qPrintable(QString::number(i)));
    }
};

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
