/*
 * Checks how the program picks its interface language and fills its text table. A locale or an
 * environment maps to a language ID. chooselanguage then takes an ID from the command line or from
 * the system, loads the matching file from a folder into the shared langtext list and sets
 * langcode. Qt's own dialog texts follow that choice. Each test calls chooselanguage before it
 * reads langtext, langcode or widget texts, since these are global state that call sets. Language
 * files are written into a temporary folder per test, so only the files a row lists exist.
 */
#include "langid.h"
#include "language.h"
#include "state.h"
#include "uitestutil.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a locale name, the language ID it maps to and the ID the choice lands on.
    // Territories and related languages fold into one of the four IDs that the shippedfiles rows
    // list (1031, 1033, 1037, 1049). For example, de_CH maps to 2055 but is chosen as 1031, and
    // fr_FR and it_IT fall back to 1033.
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
    // Three checks per row: locale to ID, the choice from a system ID with a first argument of 0,
    // and that turning the ID back into a locale and then into an ID again gives the same ID.
    void systemlocale()
    {
        QFETCH(QString, locale);
        QFETCH(int, langid);
        QFETCH(int, chosen);
        QCOMPARE(int(langidforlocale(QLocale(locale))), langid);
        QCOMPARE(chooselangid(0, quint16(langid)), chosen);
        QCOMPARE(int(langidforlocale(localeforlangid(quint16(langid)))), langid);
    }

    // The environment's variables -> the language ID of its messages' locale.
    void environment_data()
    {
        // The rows pin the order LC_ALL, then LC_MESSAGES, then LANG. LANGUAGE counts only when
        // that locale is not plain C or POSIX. C with a UTF-8 codeset in either spelling, with or
        // without a modifier, still lets it through, while C.ISO-8859-1 and POSIX.UTF-8 do not.
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<int>("langid");
        QTest::newRow("nothing set") << QStringList{} << 1033;
        QTest::newRow("LANGUAGE alone") << QStringList{"LANGUAGE=de"} << 1033;
        QTest::newRow("LANGUAGE under C") << QStringList{"LANG=C", "LANGUAGE=de"} << 1033;
        QTest::newRow("LANGUAGE under C.UTF-8") << QStringList{"LANG=C.UTF-8", "LANGUAGE=ru"} << 1049;
        QTest::newRow("LANGUAGE under C.utf8") << QStringList{"LANG=C.utf8", "LANGUAGE=de"} << 1031;
        QTest::newRow("LANGUAGE under C.UTF-8 with modifier")
            << QStringList{"LANG=C.UTF-8@euro", "LANGUAGE=de"} << 1031;
        QTest::newRow("LANGUAGE under C.ISO-8859-1")
            << QStringList{"LANG=C.ISO-8859-1", "LANGUAGE=de"} << 1033;
        QTest::newRow("LANGUAGE under POSIX.UTF-8") << QStringList{"LANG=POSIX.UTF-8", "LANGUAGE=de"} << 1033;
        QTest::newRow("LC_ALL=C.UTF-8 beats LANG=C")
            << QStringList{"LC_ALL=C.UTF-8", "LANG=C", "LANGUAGE=he"} << 1037;
        QTest::newRow("LC_MESSAGES=C beats LANG=C.UTF-8")
            << QStringList{"LC_MESSAGES=C", "LANG=C.UTF-8", "LANGUAGE=de"} << 1033;
        QTest::newRow("LANGUAGE under POSIX") << QStringList{"LANG=POSIX", "LANGUAGE=he"} << 1033;
        QTest::newRow("LC_ALL=C beats LANG")
            << QStringList{"LC_ALL=C", "LANG=de_DE.UTF-8", "LANGUAGE=ru"} << 1033;
        QTest::newRow("LANG") << QStringList{"LANG=de_DE.UTF-8"} << 1031;
        QTest::newRow("LANG with modifier") << QStringList{"LANG=de_AT.UTF-8@euro"} << 3079;
        QTest::newRow("LC_MESSAGES beats LANG")
            << QStringList{"LC_MESSAGES=de_CH.UTF-8", "LANG=en_US"} << 2055;
        QTest::newRow("LC_ALL beats LC_MESSAGES")
            << QStringList{"LC_ALL=ru_RU.UTF-8", "LC_MESSAGES=de_DE", "LANG=en_US"} << 1049;
        // LANGUAGE entries are tried left to right. Empty ones and those hastexts turns down (xx,
        // fr) are skipped, en counts as having texts, and C stops the search. When no entry
        // qualifies the result is 1033, not LANG's language, whereas an empty LANGUAGE value
        // leaves LANG in charge.
        QTest::newRow("LANGUAGE beats LANG") << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=de"} << 1031;
        QTest::newRow("LANGUAGE's first entry") << QStringList{"LANG=de_DE.UTF-8", "LANGUAGE=ru:de"} << 1049;
        QTest::newRow("LANGUAGE's empty entries")
            << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=::he_IL:de"} << 1037;
        QTest::newRow("LANGUAGE empty") << QStringList{"LANG=ru_RU.UTF-8", "LANGUAGE="} << 1049;
        QTest::newRow("LANGUAGE with territory") << QStringList{"LANG=en_GB", "LANGUAGE=de_CH"} << 2055;
        QTest::newRow("LANGUAGE skips an unknown entry")
            << QStringList{"LANG=C.UTF-8", "LANGUAGE=xx:de"} << 1031;
        QTest::newRow("LANGUAGE skips a language without texts")
            << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=fr:de"} << 1031;
        QTest::newRow("LANGUAGE's English has texts")
            << QStringList{"LANG=de_DE.UTF-8", "LANGUAGE=en:de"} << 1033;
        QTest::newRow("LANGUAGE's C ends it") << QStringList{"LANG=de_DE.UTF-8", "LANGUAGE=C:de"} << 1033;
        QTest::newRow("LANGUAGE without texts: untranslated")
            << QStringList{"LANG=de_DE.UTF-8", "LANGUAGE=xx:fr"} << 1033;
    }
    // Each NAME=value is split at its first '=' only, so a value that holds '=' stays whole. The
    // environment holds only the row's variables, none of the process's own, and hastexts decides
    // which LANGUAGE entries have texts.
    void environment()
    {
        QFETCH(QStringList, variables);
        QFETCH(int, langid);
        QProcessEnvironment env;
        for (const QString &v : variables)
            env.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
        QCOMPARE(int(langidforlocale(messagelocale(env, hastexts))), langid);
    }

    // Qt's own texts in message boxes and the file dialog follow the language
    // of the interface texts. The rows run in order: English after German
    // takes Qt's translation away again.
    void qttexts_data()
    {
        // file says whether a language file is written for the ID. Without it the Russian ID keeps
        // Qt's built-in English texts, so Qt's translation follows the file actually loaded, not
        // the ID asked for.
        QTest::addColumn<int>("langid");
        QTest::addColumn<bool>("file");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("lookin");
        QTest::newRow("German") << 1031 << true << "&Ja"
                                << "Suchen in:";
        QTest::newRow("English after German") << 1033 << true << "&Yes"
                                              << "Look in:";
        QTest::newRow("Russian") << 1049 << true << "&\u0414\u0430"
                                 << "\u041f\u0435\u0440\u0435\u0439\u0442\u0438 \u043a:";
        QTest::newRow("Russian ID, built-in texts") << 1049 << false << "&Yes"
                                                    << "Look in:";
        QTest::newRow("Hebrew") << 1037 << true << "&\u05db\u05df"
                                << "\u05d7\u05e4\u05e9 \u05d1\u05ea\u05d5\u05da:";
        QTest::newRow("German again") << 1031 << true << "&Ja"
                                      << "Suchen in:";
    }
    // The file only has to exist: its single line is a marker. chooselanguage gets the ID as the
    // program's argument, with 1033 as the system language. Then a fresh message box and a
    // non-native file dialog read their labels, which shows which Qt translation is in force at
    // that moment.
    void qttexts()
    {
        QFETCH(int, langid);
        QFETCH(bool, file);
        QFETCH(QString, yes);
        QFETCH(QString, lookin);
        QTemporaryDir dir;
        if (file)
            QVERIFY(writeall(langfilepath(dir.path(), langid), "marker\r\n"));
        chooselanguage({"p", QString::number(langid)}, 1033, dir.path());
        QMessageBox box(QMessageBox::Warning, "caption", "question", QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), yes);
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QCOMPARE(dialog.labelText(QFileDialog::LookIn), lookin);
    }

    // (argument, system language, files present) -> (file used, langcode)
    void choice_data()
    {
        // An empty used column with an ID whose file is missing means the built-in table is used.
        // langcode still follows the chosen ID's group, not the texts that were loaded.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("system");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("used"); // empty: the built-in table
        QTest::addColumn<QByteArray>("code");
        // all holds the four IDs with shipped files. Rows whose present list lacks the chosen ID
        // expect the built-in table even when other files exist. For example, argument 1049 with
        // only the 1033 file gives no file but langcode ru.
        const QStringList all{"1031", "1033", "1037", "1049"};
        QTest::newRow("Swiss German system") << QStringList{"p"} << 2055 << all << "1031" << QByteArray("de");
        QTest::newRow("German system, no file")
            << QStringList{"p"} << 1031 << QStringList{} << "" << QByteArray("de");
        // langcode is not always the language's own: the Hebrew row expects en while it still uses
        // file 1037.
        QTest::newRow("Hebrew system") << QStringList{"p"} << 1037 << all << "1037" << QByteArray("en");
        QTest::newRow("French system") << QStringList{"p"} << 1036 << all << "1033" << QByteArray("en");
        QTest::newRow("Ukrainian system") << QStringList{"p"} << 1058 << all << "1049" << QByteArray("ru");
        QTest::newRow("argument 1049 on English")
            << QStringList{"p", "1049"} << 1033 << all << "1049" << QByteArray("ru");
        QTest::newRow("argument 1049 without file")
            << QStringList{"p", "1049"} << 1033 << QStringList{"1033"} << "" << QByteArray("ru");
        // An argument naming an ID that has a file, such as 1040, uses that file even though a
        // system choice would never land there.
        QTest::newRow("argument 1040 with file")
            << QStringList{"p", "1040"} << 1031 << QStringList{"1040"} << "1040" << QByteArray("en");
        QTest::newRow("argument 1040 without file")
            << QStringList{"p", "1040"} << 1031 << all << "" << QByteArray("en");
        // 0, -5 and abc are not taken as IDs, so each of these rows follows its system ID. For
        // example, system 1049 with argument 0 uses file 1049.
        QTest::newRow("argument 0") << QStringList{"p", "0"} << 1049 << all << "1049" << QByteArray("ru");
        QTest::newRow("argument -5") << QStringList{"p", "-5"} << 1031 << all << "1031" << QByteArray("de");
        QTest::newRow("argument abc") << QStringList{"p", "abc"} << 1037 << all << "1037" << QByteArray("en");
        // An extra argument after the ID does not change the choice.
        QTest::newRow("argument beats system")
            << QStringList{"p", "1031", "x"} << 1049 << all << "1031" << QByteArray("de");
        // A system ID outside every group (4096) falls to English.
        QTest::newRow("no system group, no file")
            << QStringList{"p"} << 4096 << QStringList{} << "" << QByteArray("en");
    }
    // Each present file holds one marker line naming its ID, so langtext's first entry shows which
    // file was read. The table always has langtextcount entries.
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
        // An empty used column means no file: chooselanguage returns an empty path, and text 0 is
        // the built-in English one.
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

    // Spot-checks fixed indexes of the built-in table: 34 is a single space and 20 is a filter in
    // text|pattern form. deflangtext must end with a newline, so its last line is complete.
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

    // Lines may end in CR LF, LF or a lone CR, and a final line without an ending still counts.
    // Blank lines stay as empty entries, and leading and trailing spaces and tabs are kept.
    void filelines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("first");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n\r\nd\r\n") << QStringList{"a", "b", "", "d"};
        QTest::newRow("LF") << QByteArray("a\nb\n\nd") << QStringList{"a", "b", "", "d"};
        QTest::newRow("CR") << QByteArray("a\rb\r\rd\r") << QStringList{"a", "b", "", "d"};
        QTest::newRow("untrimmed") << QByteArray(" a \n\tb\n") << QStringList{" a ", "\tb"};
        // A leading byte order mark is not part of the first text, and the bytes after it are read
        // as UTF-8.
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF\xC3\xB6\n") << QStringList{"\u00f6"};
    }
    // The file is the only one present and matches the system ID 1031 with no argument. A nonempty
    // returned path confirms it was used, and even these short files yield langtextcount entries.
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
    // Reads the files from the folder compiled in as VARNHOLM_LANG_DIR.
    void shippedfiles()
    {
        QFETCH(int, langid);
        QFile f(langfilepath(QStringLiteral(VARNHOLM_LANG_DIR), langid));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        // Decoding and re-encoding changes any invalid byte sequence, so equality proves the file
        // is valid UTF-8.
        QVERIFY(QString::fromUtf8(content).toUtf8() == content);
        // Each shipped file must split into exactly langtextcount lines, none of them empty. The
        // entries at 34 and 95 are a single space.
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

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
