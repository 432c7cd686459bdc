/*
 * Chooses the interface language and loads its texts. The command line's ID, else the system
 * language's group, else a default decides the ID. A language file in the given folder supplies
 * the texts, padded from the built-in table; without a usable file the built-in table serves
 * alone. Qt's own dialog texts follow through one installed translator at a time.
 */
#include "language.h"

#include "keptfailures.h"
#include "langid.h"
#include "state.h"
#include "textlines.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

void loaddeflangtext()
{
    // Loads at most once; when the resource cannot be read deflangtext stays empty and the next
    // call tries again.
    if (!deflangtext.isEmpty())
        return;
    QFile f(QStringLiteral(":/deflangtext.txt"));
    if (f.open(QIODevice::ReadOnly))
        deflangtext = QString::fromUtf8(f.readAll());
}

QStringList splittextlines(const QByteArray &text)
{
    QStringList lines;
    for (const QByteArray &line : splitbytelines(text))
        lines.append(QString::fromUtf8(line));
    return lines;
}

qint32 commandlinelangid(const QStringList &arguments)
{
    // arguments.at(0) is the program itself.
    if (arguments.size() < 2)
        return 0;
    bool ok = false;
    const qint32 id = arguments.at(1).toInt(&ok, 10);
    // Text such as "12a", "0" or "-5" gives 0, which chooselangid takes as no choice.
    return ok && id > 0 ? id : 0;
}

namespace {

// The texts a system language ID gets: 0 for none of ours.
qint32 textsfor(quint16 systemlangid)
{
    static const struct {
        qint32 chosen;
        std::initializer_list<quint16> system;
    } groups[] = {
        {1031, {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407, 0x042E}},
        {1033,
         {0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809, 0x1C09, 0x2009, 0x2409, 0x2809, 0x2C09, 0x3009,
          0x3409, 0x3809, 0x3C09, 0x4009, 0x4409, 0x4809, 0x0475}},
        {1049, {0x0419, 0x0819, 0x0422, 0x0423, 0x043F, 0x0440, 0x0442, 0x0443, 0x0444, 0x0843}},
        {1037, {0x040D}},
    };
    // The first group holding the ID wins; an ID in no group gives 0.
    for (const auto &g : groups)
        for (quint16 id : g.system)
            if (id == systemlangid)
                return g.chosen;
    return 0;
}

} // namespace

bool hastexts(quint16 systemlangid)
{
    return textsfor(systemlangid) != 0;
}

qint32 chooselangid(qint32 commandline, quint16 systemlangid)
{
    if (commandline > 0)
        return commandline;
    const qint32 chosen = textsfor(systemlangid);
    return chosen == 0 ? 1033 : chosen;
}

QByteArray langcodefor(qint32 langid)
{
    if (langid == 1031)
        return QByteArrayLiteral("de");
    if (langid == 1049)
        return QByteArrayLiteral("ru");
    // Any other ID, 1033 and 1037 among them, gets "en".
    return QByteArrayLiteral("en");
}

QString langfilepath(const QString &langfolder, qint32 langid)
{
    return langfolder + QLatin1Char('/') + QString::number(langid) + QStringLiteral(".txt");
}

QString programlangfolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Lang");
}

static QStringList builtintexts()
{
    loaddeflangtext();
    return splittextlines(deflangtext.toUtf8());
}

QStringList loadlangfile(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList texts = splittextlines(f.readAll());
    // Only missing lines are added, from the file's line count on: a 100-line file gets the
    // built-in lines from 100 to the table's end. An empty file gets the whole table, so an empty
    // answer means only an unreadable file.
    if (texts.size() < langtextcount) {
        const QStringList builtin = builtintexts();
        for (qsizetype i = texts.size(); i < builtin.size(); ++i)
            texts.append(builtin.at(i));
    }
    return texts;
}

void loadqttranslation(qint32 langid)
{
    static QPointer<QTranslator> installed;
    // Deleting the earlier translator takes it out of the application before a new one goes in;
    // the QPointer is null when there was none.
    delete installed;
    const QLocale locale = localeforlangid(quint16(langid));
    // Qt's own texts are English without a translation.
    if (langid <= 0 || langid > 0xFFFF || locale.language() == QLocale::C ||
        locale.language() == QLocale::English)
        return;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCWarning(lckept, "No Qt translation for language %d: dialog buttons stay English", int(langid));
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

QString chooselanguage(const QStringList &arguments, quint16 systemlangid, const QString &langfolder)
{
    const qint32 id = chooselangid(commandlinelangid(arguments), systemlangid);
    langcode = langcodefor(id);
    const QString file = langfilepath(langfolder, id);
    // A missing or unreadable file falls back to the built-in texts with English Qt texts, and the
    // empty answer reports that.
    if (QFileInfo(file).isFile()) {
        const QStringList texts = loadlangfile(file);
        if (!texts.isEmpty()) {
            langtext = texts;
            loadqttranslation(id);
            return file;
        }
    }
    langtext = builtintexts();
    loadqttranslation(0);
    return {};
}
