// Listing a conversation of 100,000 message files in number order against
// listing the same folder alone.

#include "benchutil.h"
#include "datafolder.h"
#include "msgfolders.h"
#include "servicesettings.h"
#include "state.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    defaultservicesettings();
    TestDataFolder data;
    const QByteArray contact = "benchcontact";
    makecontactfolders(contact);
    const QString folder = contactfolder(contact);

    constexpr int count = 100000;
    QList<int> numbers(count);
    std::iota(numbers.begin(), numbers.end(), 0);
    // The files are created in shuffled order, so their order on disk does not follow creation in
    // number order and the listing has to do its own ordering.
    std::shuffle(numbers.begin(), numbers.end(), *QRandomGenerator::global());
    for (int n : numbers) {
        QFile f(folder + QLatin1Char('/') + QString::number(n) + QLatin1Char('-') +
                QString::fromUtf8(contact) + QStringLiteral(".kvzmsg"));
        // Opening for writing creates an empty file; only the names matter to the listing.
        f.open(QIODevice::WriteOnly);
    }

    qsizetype listed = 0;
    const double tlist = besttime(5, [&] {
        QStringList names;
        // Hidden and System are added so that no entry is skipped for its attributes, making the
        // count comparable with what loadmsglist sees.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            it.next();
            names.append(it.fileName());
        }
        listed = names.size();
    });
    // loadmsglist fills the global msglist, which the check below reads after the last round.
    const double tload = besttime(5, [&] { loadmsglist(contact); });
    // The plain listing must see one file more than the 100,000 message files, and msglist must
    // begin with message 0 and end with message 99,999.
    if (msglist.size() != count || listed != count + 1 || !msglist.first().startsWith(QLatin1String("0-")) ||
        !msglist.last().startsWith(QString::number(count - 1) + QLatin1Char('-')))
        std::printf("unexpected list: %lld names\n", qlonglong(msglist.size()));
    report(QStringLiteral("loadmsglist 100,000 files"), tload, QStringLiteral("listing the folder"), tlist,
           2.0);
    return 0;
}
