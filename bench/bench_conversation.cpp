// Opening a conversation whose folder holds 100,000 messages against one of
// 100 messages, and the resident memory that each shown message entry takes,
// against the same window without entries, in one run.

#include "mainwindow.h"
#include "../tests/ui/widgetsof.h"
#include "application.h"
#include "benchutil.h"
#include "windowbench.h"
#include "contactitem.h"
#include "messageentry.h"
#include "modal.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "servicesettings.h"
#include "state.h"

#include <QDialog>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>

namespace {

void writeconversation(const QByteArray &contact, int count)
{
    makecontactfolders(contact);
    const QByteArray date = msgdateline(QDateTime::currentDateTimeUtc());
    for (int i = 0; i < count; ++i) {
        const QByteArray text = "Message number " + QByteArray::number(i) + " of this conversation.";
        QFile f(msgfilepath(contact, i));
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(date + '\r' + (i % 2 ? "1" : "0") + '\r' + marker + '\r' + text.toBase64() + '\r' + marker +
                '\r' + (i % 5 ? QByteArray() : "notes.txt") + '\r' + marker + '\r' +
                (i % 5 ? "" : "attached"));
    }
    // The counter as the store leaves it.
    QFile index(contactfolder(contact) + "/index.txt");
    if (index.open(QIODevice::WriteOnly))
        index.write(QByteArray::number(count) + "\r\n");
}

void open(TForm1 *w, const QByteArray &contact)
{
    widgetsof(*w).ListView1->clearSelection();
    QCoreApplication::processEvents();
    for (ContactItem *c : w->contacts())
        if (c->field(ContactItem::userid) == contact)
            c->setSelected(true);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    prepareofflinehome(home);
    TApplication app(argc, argv);
    pointservicenowhere();
    PWDatEntry = false;

    auto *w = new TForm1;
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        std::printf("window not exposed\n");
    w->adduser("Small", "small", "", "", "", true, 0);
    w->adduser("Large", "large", "", "", "", true, 0);
    w->adduser("Long", "long", "", "", "", true, 0);
    writeconversation("small", 100);
    writeconversation("large", 100000);
    constexpr int shown = 2000;
    writeconversation("long", shown);

    const int rounds = 5;
    open(w, "large"); // the folder's listing once into the cache, like the small one's
    const double small = besttime(rounds, [&] { open(w, "small"); });
    const double large = besttime(rounds, [&] { open(w, "large"); });
    if (w->view()->eintraege().size() != 21)
        std::printf("first batch holds %lld entries\n", qlonglong(w->view()->eintraege().size()));
    report("open 100,000 messages, first batch", large, "open 100 messages, first batch", small, 2.0);

    // Memory: the window with an empty conversation, then 2,000 entries
    // loaded batch by batch as the view is scrolled to the top.
    widgetsof(*w).ListView1->clearSelection();
    for (int i = 0; i < 20; ++i)
        QTest::qWait(10);
    const long bare = residentkb();
    open(w, "long");
    for (qsizetype before = -1; before != w->view()->eintraege().size();) {
        before = w->view()->eintraege().size();
        w->view()->ScrollBox1->verticalScrollBar()->setValue(0);
    }
    QTest::qWait(10);
    const long full = residentkb();
    const qsizetype entries = w->view()->eintraege().size();
    const double perentry = entries ? double(full - bare) / double(entries) : 0;
    std::printf("%-48s %10ld kB   %-32s %10ld kB   %lld entries: %.1f kB per entry  (limit 50: %s)\n",
                "resident with the entries", full, "window without entries", bare, qlonglong(entries),
                perentry, perentry <= 50 ? "ok" : "OVER");
    std::fflush(stdout);
    delete w;
    return 0;
}
