// The conversation view: message entries of the selected contact's chat or
// archive, stacked by message number, loaded in batches from the newest, and
// the find-next search over them.

#include "conversationview.h"

#include "busyguard.h"
#include "cipher.h"
#include "contactitem.h"
#include "exclusivefile.h"
#include "fileutils.h"
#include "finally.h"
#include "keptfailures.h"
#include "loopcheck.h"
#include "messageentry.h"
#include "modal.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "state.h"
#include "windowinstances.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTimeZone>
#include <QToolButton>
#include <algorithm>
#include <exception>

namespace {

// Names taken per load, and the exact count newestbycounter must find for the counter shortcut to
// be used.
constexpr int batchsize = 21;
// Top of the lowest-numbered entry when arrangeeintraege stacks them.
constexpr int firsttop = 58;
constexpr int gap = 10;
// Base top for an entry added to an empty view or not appended. Plus gap it gives 58, the same as
// firsttop.
constexpr int emptybase = 48;
constexpr int receivedleft = 3;
// Space kept between a sent entry's right edge and the scroll box's right edge.
constexpr int sentmargin = 24;
// Scroll positions below this, near the top, load the next older batch.
constexpr int loadbelow = 66;
// Scroll position set per pending name before an older batch loads: with 30 names pending it is
// 1500.
constexpr int pendingstep = 50;
constexpr int entrywidth = 500;

// The reader's date and time form: short date, a blank, the time with seconds.
QString regionalformat(const QLocale &locale)
{
    // Strips any standalone run of t's from the long time format, along with the blanks before it.
    // A format ending in " t" keeps only its clock part, so the result can parse and print a bare
    // local time.
    QString time = locale.timeFormat(QLocale::LongFormat);
    time.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time.trimmed();
}

// The date line as this reader shows it, in local time; empty when it does
// not parse. The store writes the fixed form; other clients may have written
// their own regional form.
QString shownmsgdate(const QByteArray &line)
{
    // The fixed form is 19 characters: a dd.MM.yyyy date, one separator, then hh:mm:ss. It is read
    // as UTC.
    const QString text = QString::fromUtf8(line).trimmed();
    QDateTime when(QDate::fromString(text.left(10), QStringLiteral("dd.MM.yyyy")),
                   QTime::fromString(text.mid(11), QStringLiteral("hh:mm:ss")), QTimeZone::utc());
    const QLocale locale;
    const QString format = regionalformat(locale);
    if (text.size() != 19 || !when.isValid()) {
        // Regional text is tried with the full format first, then with the short date alone. The
        // parsed wall time is also taken as UTC before it is converted to local time below.
        QDateTime regional = locale.toDateTime(text, format);
        QString used = format;
        if (!regional.isValid()) {
            // At exactly midnight the time part is left out.
            used = locale.dateFormat(QLocale::ShortFormat);
            regional = locale.toDateTime(text, used);
        }
        if (!regional.isValid())
            return {};
        QDate date = regional.date();
        // A two-digit year that parses into the 1900s before 1970 is moved one century later. A
        // format with yyyy is left alone.
        if (!used.contains(QLatin1String("yyyy")) && date.year() < 1970)
            date = date.addYears(100);
        when = QDateTime(date, regional.time(), QTimeZone::utc());
    }
    return locale.toString(when.toLocalTime(), format);
}

// Lower-cases A to Z only, as the search compares.
QString asciilower(QString s)
{
    // Only the 26 ASCII capitals change, each moved up by 32 (A is 65, a is 97), so the search
    // ignores case for A to Z only. Other letters must match exactly.
    for (QChar &c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return s;
}

// The parts of a message file that an entry shows.
struct MessageParts {
    QByteArray date;
    QByteArray flag;
    QByteArray text; // deciphered
    QString attachment;
};

// Returns the bytes from `from` up to the next CR or LF and moves `from` past the break. A CR LF
// pair counts as one break. For "ab\r\ncd" and from 0 it returns "ab" and leaves from at 4. With
// no break, from ends at size + 1.
QByteArray headline(const QByteArray &data, qsizetype &from)
{
    qsizetype end = from;
    while (end < data.size() && data[end] != '\r' && data[end] != '\n')
        ++end;
    const QByteArray line = data.mid(from, end - from);
    if (end < data.size() && data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n')
        ++end;
    from = end + 1;
    return line;
}

// The message file up to the end of its third marker (all of it when that is
// missing): an entry needs the head only, and the attachment may be 50 MB.
QByteArray readmessagehead(ExclusiveFile &file)
{
    // Reads 64 KiB chunks until three markers are found or the file ends. The result can run past
    // the third marker, to the end of the chunk that held it.
    constexpr qint64 chunksize = 65536;
    QByteArray data;
    QByteArray chunk(chunksize, Qt::Uninitialized);
    qsizetype from = 0;
    int found = 0;
    while (found < 3) {
        const qint64 got = file.read(chunk.data(), chunksize);
        if (got <= 0)
            break;
        data.append(chunk.constData(), got);
        while (found < 3) {
            const qsizetype at = data.indexOf(marker, from);
            if (at < 0) {
                // A marker may straddle the end of what was read so far.
                from = qMax(from, data.size() - marker.size() + 1);
                break;
            }
            ++found;
            from = at + marker.size();
        }
    }
    return data;
}

MessageParts parsemessage(const QByteArray &data, const QString &pwd)
{
    MessageParts parts;
    qsizetype at = 0;
    const QByteArray first = headline(data, at);
    // The date and flag are taken only when something follows the first line. A one-line head
    // gives neither.
    if (at < data.size()) {
        parts.date = first;
        parts.flag = headline(data, at);
    }
    const qsizetype m1 = data.indexOf(marker);
    if (m1 < 0)
        return parts;
    // The text starts one byte after the first marker, past its line break, and ends at the second
    // marker. It is base64-decoded, then deciphered only when a chat password is set.
    const qsizetype start = m1 + marker.size() + 1;
    const qsizetype m2 = start <= data.size() ? data.indexOf(marker, start) : -1;
    if (m2 < 0)
        return parts;
    const QByteArray decoded = base64decode(data.mid(start, m2 - start));
    parts.text = pwd.isEmpty() ? decoded : decodetxt(decoded, pwd);
    qsizetype name = m2 + marker.size() + 1;
    if (name < data.size()) {
        QString line = QString::fromUtf8(headline(data, name));
        // Keeps the part after the last slash or backslash, so a stored path such as dir\sub\a.ogg
        // gives a.ogg. With no separator, cut is -1 and the whole line stays.
        const int cut = qMax(line.lastIndexOf(QLatin1Char('/')), line.lastIndexOf(QLatin1Char('\\')));
        parts.attachment = line.mid(cut + 1);
    }
    return parts;
}

// The newest batch of the contact folder, found by looking up the numbers
// below the folder's counter one by one (ascending, as msglist holds them);
// empty when fewer are found within the probe limit, so that the caller lists
// the folder instead.
QStringList newestbycounter(const QByteArray &id, qint32 &counter)
{
    constexpr int probelimit = 1000;
    // Probes downward from counter - 1, looking up at most 1000 numbers, and prepends each file it
    // finds so the names come out ascending. With counter 100 and files 79 to 99 present, it
    // returns those 21 names.
    counter = nextmsgnumber(id);
    const QString folder = addbackslashw(contactfolder(id));
    const QString tail = QLatin1Char('-') + QString::fromUtf8(id) + QStringLiteral(".kvzmsg");
    QStringList found;
    for (qint32 k = counter - 1, probes = 0; k >= 0 && found.size() < batchsize && probes < probelimit;
         --k, ++probes) {
        const QString name = QString::number(k) + tail;
        if (QFileInfo(folder + name).isFile())
            found.prepend(name);
    }
    return found.size() == batchsize ? found : QStringList();
}

} // namespace

bool ViewTicket::held() const
{
    // A ticket lapses when its view is gone or was cleared (clearview raises the generation), when
    // its entry is gone or removed, or when the selected contact's id differs from the one
    // recorded. With no selection, the id compared is empty.
    if (!view_ || view_->viewgeneration != generation_)
        return false;
    if (forentry_ && (!entry_ || entry_->removed()))
        return false;
    const ContactItem *c = view_->host_.selectedcontact();
    return (c ? c->field(ContactItem::userid) : QByteArray()) == contact_;
}

ConversationView::ConversationView(ConversationHost &host, QObject *parent) : QObject(parent), host_(host) {}

// Records the view generation and the selected contact's id at this moment. Callers take one
// before anything that runs events and check held() afterwards.
ViewTicket ConversationView::ticket(const TEintrag *entry) const
{
    ViewTicket t;
    t.view_ = this;
    t.entry_ = entry;
    t.forentry_ = entry != nullptr;
    t.generation_ = viewgeneration;
    if (const ContactItem *c = host_.selectedcontact())
        t.contact_ = c->field(ContactItem::userid);
    return t;
}

TMScrollBox *ConversationView::createScrollBox1(QWidget *parent)
{
    ScrollBox1 = new TMScrollBox(parent);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidget(new QWidget);
    // Entries are created as children of this content widget. eintraege finds them through it, and
    // fitcontent sizes it.
    ScrollBox1->widget()->resize(300, 400);
    ScrollBox1->setBackgroundRole(QPalette::Dark);
    // Tracking makes the scroll bar report positions while the thumb is dragged, which the
    // load-more check in ScrollBox1VScroll depends on.
    ScrollBox1->verticalScrollBar()->setTracking(true);
    return ScrollBox1;
}

QList<TEintrag *> ConversationView::eintraege() const
{
    // Entries come in child order, not in message order, and those marked removed are left out.
    // Empty when there is no scroll box or content widget.
    QList<TEintrag *> list;
    if (!ScrollBox1 || !ScrollBox1->widget())
        return list;
    for (QObject *child : ScrollBox1->widget()->children())
        if (auto *e = qobject_cast<TEintrag *>(child); e && !e->removed())
            list.append(e);
    return list;
}

qint32 ConversationView::findeintrag(qint32 number) const
{
    const QList<TEintrag *> list = eintraege();
    // Returns the index in eintraege() of the first entry with that number, or -1.
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i]->msgnumber == number)
            return qint32(i);
    return -1;
}

qint32 ConversationView::nexteintrag(qint32 &last) const
{
    const QList<TEintrag *> list = eintraege();
    // Picks the entry with the smallest number above last and stores that number in last, or
    // 0x7FFFFFFF when none is left, so a caller's loop ends. With numbers 3, 7 and 5 and last 3,
    // it returns the index of 5 and sets last to 5.
    qint32 found = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qint32 n = list[i]->msgnumber;
        if (n > last && (found < 0 || n < list[found]->msgnumber))
            found = qint32(i);
    }
    last = found < 0 ? 0x7FFFFFFF : list[found]->msgnumber;
    return found;
}

void ConversationView::arrangeeintraege()
{
    // One sort gives what repeated nexteintrag walks give: ascending numbers,
    // and of entries sharing a number only the first in child order is placed.
    const QList<TEintrag *> list = eintraege();
    QList<qsizetype> order(list.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return list[a]->msgnumber < list[b]->msgnumber; });
    // Each placed entry starts gap below the bottom of the one before. With heights 40 and 60, the
    // tops are 58 and 108. Duplicates that are skipped keep their old position.
    int top = firsttop;
    bool first = true;
    qint32 last = -1;
    for (qsizetype i : order) {
        TEintrag *e = list[i];
        if (e->msgnumber <= last)
            continue;
        last = e->msgnumber;
        if (!first)
            top += gap;
        first = false;
        e->move(e->x(), top);
        top += e->height();
    }
    ScrollBox1->fitcontent();
    // This runs events, so callers must check their tickets again after it.
    QCoreApplication::processEvents();
}

qint32 ConversationView::getbottom() const
{
    NoEventLoop check("getbottom");
    // The lowest bottom edge of all entries, or 0 when there are none.
    qint32 bottom = 0;
    for (const TEintrag *e : eintraege())
        bottom = qMax(bottom, qint32(e->y() + e->height()));
    return bottom;
}

void ConversationView::addeintrag(const QString &contact, qint32 number, bool archive, bool isnew,
                                  bool afterlast, bool show)
{
    if (Wait1)
        Wait1->Label2->setText(langtext.value(104) + QLatin1Char(' ') + QString::number(qint64(number) + 1));
    // Taken before events run. After them the entry is added only if the same conversation is
    // still open and is the contact named.
    const ViewTicket opened = ticket();
    QCoreApplication::processEvents();
    const QByteArray id = contact.toUtf8();
    // The entry belongs to the open conversation only.
    if (!opened.held() || opened.contact() != id || !isvaliduserid(id) || !ScrollBox1)
        return;
    const QString path = msgfilepath(id, number, archive);
    if (!QFileInfo(path).isFile())
        return;
    QString pwd;
    host_.selectedchatpwd(pwd);

    TEintrag *entry = nullptr;
    QString attachment;
    try {
        BusyGuard guard;
        QByteArray data;
        {
            // The file is read in its own block so it is closed before parsing, and data is
            // cleared once the parts are taken.
            ExclusiveFile file(path);
            if (!file.open(ExclusiveFile::ReadExisting))
                return;
            data = readmessagehead(file);
        }
        const MessageParts parts = parsemessage(data, pwd);
        data.clear();
        attachment = parts.attachment;
        // With show false the file is only read and parsed. No entry is made and nothing is
        // played.
        if (show) {
            bool ok = false;
            const int side = parts.flag.toInt(&ok);
            // Appended entries go gap below the current bottom. Otherwise, or when the view is
            // empty, they go to emptybase + gap, which is 58. arrangeeintraege later restacks them
            // by number.
            int top = afterlast ? getbottom() : 0;
            if (top == 0)
                top = emptybase;
            auto *e = new TEintrag(ScrollBox1->widget());
            entry = e;
            e->move(e->x(), top + gap);
            e->setanhang(attachment);
            e->setmenustate(!attachment.isEmpty(), isvoicemsg(attachment), !archive);
            e->Anhang->setEnabled(true);
            e->setmsgfile(path);
            e->setview(this);
            e->contact = contact;
            e->filepath = path;
            e->msgnumber = number;
            e->resize(entrywidth, 200);
            e->setVisible(true);
            e->setEnabled(true);
            e->raise();
            e->Anhang->move(e->Anhang->x(), 25);
            e->LB->move(e->LB->x(), 6);
            e->setColor(isnew ? NewColor : clMenuBar);
            // A flag of 0, or one that is not a number, means received: the entry goes to the left
            // at 3. Any other number means sent: the entry goes to the right edge, minus its width
            // and 24.
            if (!ok || side == 0) {
                e->move(receivedleft, e->y());
                e->TXT->setColor(clInfoBk);
                e->direction = 0;
            } else {
                e->move(ScrollBox1->width() - e->width() - sentmargin, e->y());
                e->TXT->setColor(clGradientInactiveCaption);
                e->direction = 1;
            }
            e->settext(QString::fromUtf8(parts.text));
            const QString date = shownmsgdate(parts.date);
            // The date label and the file-type icon are set only when the date line parses. The
            // icon is looked up by the extension including its dot, ".ogg" for a.ogg.
            if (!date.isEmpty()) {
                e->LB->setText(date);
                e->setanhang(attachment);
                if (!attachment.isEmpty()) {
                    const int dot = attachment.lastIndexOf(QLatin1Char('.'));
                    const QIcon icon = filetypeicon(dot >= 0 ? attachment.mid(dot) : QString(), true);
                    if (!icon.isNull())
                        e->Anhang->setIcon(icon);
                }
            }
        }
    } catch (const std::exception &e) {
        // What was built stays; the entry shows what it got.
        qCWarning(lckept, "Conversation: an entry was shown incomplete: %s", e.what());
    }
    const ViewTicket shown = ticket(entry);
    QCoreApplication::processEvents();

    // A voice message plays on arrival only when it is new, the setting is on, the entry was built
    // and the conversation is still open.
    if (isnew && playVoicemsginchat && entry && shown.held() && isvoicemsg(attachment)) {
        const QString p = extractanhang(*entry); // runs the event loop
        if (!shown.held() || p.isEmpty())
            return;
        dropexecutebits(p);
        // The player goes with its entry; it is shown without blocking.
        Playsnd1 = new TPlaysnd1(entry);
        Playsnd1->Label1->setText(QFileInfo(p).fileName());
        Playsnd1->playfile = p.toUtf8();
        // The player opens at the entry's top-left corner in screen coordinates, and the entry's
        // colour goes from new back to normal.
        const QPoint corner = entry->mapToGlobal(QPoint(0, 0));
        Playsnd1->showtop = corner.y();
        Playsnd1->showleft = corner.x();
        Playsnd1->show();
        entry->setColor(clMenuBar);
    }
}

void ConversationView::loadmessages(bool atend)
{
    const ContactItem *c = host_.selectedcontact();
    if (!c || msglist.isEmpty())
        return;
    const QByteArray id = c->field(ContactItem::userid);
    bool ok = false;
    // The contact's new-message count, 0 when missing or not a number. The first that many names
    // handled, which are the newest, are marked new.
    int newcount = c->field(ContactItem::newcount).toInt(&ok);
    if (!ok)
        newcount = 0;
    // Another conversation may be opened, or this contact removed, whenever
    // events run.
    const ViewTicket opened = ticket();
    host_.disbuttons();
    {
        BusyGuard guard;
        Finally closewait([] {
            if (Wait1)
                Wait1->close();
            Wait1 = nullptr;
        });
        // Handles up to 21 names from the end of msglist, the newest first. With 30 names and
        // newcount 2, it handles indices 29 down to 9, and 29 and 28 are new. Working backwards
        // keeps the lower indices valid as names are removed.
        const qsizetype last = msglist.size() - 1;
        const qsizetype first = qMax<qsizetype>(0, msglist.size() - batchsize);
        showwait(langtext.value(31), QString());
        for (qsizetype i = last; i >= first && !msglist.isEmpty() && opened.held(); --i) {
            try {
                // Events inside addeintrag may shrink msglist, so each index is checked again
                // before use.
                if (i < msglist.size()) {
                    const qint32 n = namekey(msglist.at(i));
                    if (n >= 0) {
                        const bool isnew = newcount > 0;
                        if (isnew)
                            --newcount;
                        addeintrag(QString::fromUtf8(id), n, archivemode, isnew, atend, true);
                        arrangeeintraege();
                    }
                }
                if (!opened.held())
                    break;
                // A name leaves msglist once it was handled, even when its key was negative or its
                // file was missing. It stays only when an exception skipped this step or the
                // ticket lapsed.
                if (i < msglist.size())
                    msglist.removeAt(i);
            } catch (const std::exception &e) {
                // The name stays pending.
                qCWarning(lckept, "Conversation: a message stays unlisted: %s", e.what());
            }
        }
    }
    host_.setbuttons();
}

void ConversationView::ScrollBox1VScroll(qint32 &ScrollPos)
{
    // Every position the scroll bar reports is where the view stands, the top
    // (0) included, whether the thumb, the wheel or a key moved it.
    lastscrollpos = ScrollPos;
    // Loads only when the view stands near the top, no other work is busy, no load is already
    // running and older names are pending. The flag blocks reentry from the scroll events that
    // setposition and loadmessages cause.
    if (lastscrollpos < loadbelow && !busy && !loadingmore && pendingnames()) {
        loadingmore = true;
        Finally done([] { loadingmore = false; });
        const qint32 n = namekey(msglist.last() + QLatin1Char('-'));
        ScrollBox1->setposition(qint32(msglist.size()) * pendingstep);
        const ViewTicket loading = ticket();
        loadmessages(false);
        // After the batch, the view scrolls to the entry for the newest name that was pending, if
        // the same conversation is still open and that entry exists.
        if (n >= 0 && loading.held()) {
            const qint32 i = findeintrag(n);
            if (i >= 0)
                ScrollBox1->setposition(eintraege().at(i)->y());
        }
    }
}

void ConversationView::ScrollBox1Resize()
{
    if (!ScrollBox1)
        return;
    NoEventLoop check("ScrollBox1Resize");
    for (TEintrag *e : eintraege()) {
        if (e->direction == 1)
            e->move(qMax(receivedleft, ScrollBox1->width() - e->width() - sentmargin), e->y());
        else
            e->move(receivedleft, e->y());
    }
    ScrollBox1->fitcontent();
}

void ConversationView::clearview()
{
    // Raising the generation first makes every outstanding ticket lapse, so loops waiting on
    // events stop before the entries go. Any deferred listing is dropped too.
    ++viewgeneration;
    unlisted.clear();
    probednames.clear();
    const QList<TEintrag *> list = eintraege();
    // Entries are discarded from last to first, with events run after each one.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        // Events ran since the list was taken: an entry may be gone.
        QPointer<TEintrag> e = list[i];
        try {
            if (e)
                e->discard();
        } catch (const std::exception &e) {
            qCWarning(lckept, "Conversation: an entry was not discarded cleanly: %s", e.what());
        }
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    ScrollBox1->fitcontent();
}

void ConversationView::askchatpwd(const QString &caption)
{
    // The prompt is modal and runs the event loop, so callers must check their ticket afterwards.
    Enterpwd1 = new TEnterpwd1(ScrollBox1->window());
    Enterpwd1->mode = 1;
    Enterpwd1->setWindowTitle(caption);
    execmodal(Enterpwd1);
}

// Fills msglist for the conversation just opened: the newest batch only,
// when the counter finds it, else the whole listing.
void ConversationView::startlisting(const QByteArray &id)
{
    NoEventLoop check("startlisting");
    unlisted.clear();
    probednames.clear();
    qint32 counter = 0;
    // Archive mode always lists the whole folder. Otherwise a full counter-found batch is used,
    // and the listing is deferred: unlisted keeps the id, and the counter and the probed names are
    // kept for pendingnames.
    const QStringList newest = archivemode ? QStringList() : newestbycounter(id, counter);
    if (newest.isEmpty()) {
        loadmsglist(id);
        return;
    }
    msglist = newest;
    unlisted = id;
    unlistedcounter = counter;
    probednames = newest;
}

// Whether older names are pending; lists the folder first when only the
// newest batch was taken from it.
bool ConversationView::pendingnames()
{
    NoEventLoop check("pendingnames");
    // The deferred listing is done once, and only if the same contact is still selected outside
    // archive mode. Otherwise the deferral is just dropped.
    if (!unlisted.isEmpty()) {
        const QByteArray id = unlisted;
        unlisted.clear();
        const ContactItem *c = host_.selectedcontact();
        if (!archivemode && c && c->field(ContactItem::userid) == id) {
            // Probed names no longer in msglist have been shown. The fresh listing drops those,
            // plus any numbered at or above the start counter. With 79 to 99 probed and all shown,
            // and counter 100, a listing of 0 to 105 leaves 0 to 78.
            QSet<QString> shown(probednames.cbegin(), probednames.cend());
            for (const QString &name : std::as_const(msglist))
                shown.remove(name);
            const qint32 counter = unlistedcounter;
            loadmsglist(id);
            msglist.removeIf([&](const QString &name) {
                const qint32 n = namekey(name);
                return shown.contains(name) || n >= counter;
            });
        }
        probednames.clear();
    }
    return !msglist.isEmpty();
}

// The selected contact's messages count as read: its caption loses the count.
void ConversationView::markread()
{
    if (ContactItem *now = host_.selectedcontact()) {
        now->setcaption(now->field(ContactItem::nickname));
        now->setfield(ContactItem::newcount, QByteArray());
    }
}

void ConversationView::ListView1SelectItem()
{
    // Search restarts and chat mode is set. The contact list stays disabled until the Finally
    // runs, even after an early return from the lambda below.
    searchpos = 0;
    archivemode = false;
    host_.setcontactlistenabled(false);
    host_.setarchiveswitch(-1);
    host_.disbuttons();
    {
        Finally final([this] { host_.setcontactlistenabled(true); });
        BusyGuard guard;
        [this] {
            host_.emptycomposer(true);
            clearview();
            // Taken after clearview, so the ticket carries the new generation. Later checks detect
            // another selection made while the prompt or the loading ran events.
            const ViewTicket opened = ticket();

            ContactItem *c = host_.selectedcontact();
            if (!c)
                return;
            const QByteArray id = c->field(ContactItem::userid);
            host_.loaddraft(*c);
            startlisting(id);

            // The chat password is asked for only when that setting is on and the contact has no
            // stored chat password.
            if (PWDatEntry && c->field(ContactItem::chatpwd).isEmpty()) {
                askchatpwd(langtext.value(33) + QStringLiteral(" \"") + c->text(0) + QStringLiteral("\" ") +
                           langtext.value(34));
                if (!opened.held())
                    return;
            }
            host_.setarchiveswitch(10);
            loadmessages(true);
            if (!opened.held())
                return;
            ScrollBox1->setposition(getbottom());
            ScrollBox1->setposition(getbottom());
            markread();
        }();
    }
    host_.setbuttons();
}

void ConversationView::Archiv1Click()
{
    archivemode = true;
    searchpos = 0;
    host_.disbuttons();
    // Passing false empties the composer but keeps the send password and the file field's colour.
    host_.emptycomposer(false);
    ViewTicket opened;
    {
        Finally final([this] { host_.setcontactlistenabled(true); });
        {
            BusyGuard guard;
            host_.setarchiveswitch(7);
            host_.setcontactlistenabled(false);
            clearview();
        }
        QCoreApplication::processEvents();
        // Taken after the events following clearview, so the ticket belongs to the cleared view
        // and to the contact selected now.
        opened = ticket();
        ContactItem *c = host_.selectedcontact();
        if (c) {
            const QByteArray id = c->field(ContactItem::userid);
            BusyGuard guard;
            // The archive always gets the full folder listing. The counter shortcut is used for
            // the chat only.
            loadmsglist(id);
            if (PWDatEntry && c->field(ContactItem::chatpwd).isEmpty())
                askchatpwd(langtext.value(30));
            if (opened.held()) {
                // showwait runs the event loop, so the ticket is checked both before it and after
                // it.
                showwait(langtext.value(31), QString()); // runs the event loop
                if (opened.held())
                    loadmessages(true);
            }
            if (Wait1)
                Wait1->close();
            Wait1 = nullptr;
        }
    }
    ScrollBox1->setposition(getbottom());
    // Messages count as read only when a contact was recorded and is still open.
    if (!opened.contact().isEmpty() && opened.held())
        markread();
    host_.setbuttons();
}

void ConversationView::SpeedButton2Click()
{
    // Toggles between the archive and the chat of the selected contact.
    if (!archivemode)
        Archiv1Click();
    else
        showchat1Click();
}

void ConversationView::showchat1Click()
{
    // Nothing happens when no contact is selected.
    if (host_.selectedcontact())
        ListView1SelectItem();
}

void ConversationView::Search1Click(const QString &text)
{
    const QString q = asciilower(text);
    if (q.isEmpty())
        return;
    NoEventLoop check("Search1Click");
    const QList<TEintrag *> list = eintraege();
    // Every entry first goes back to the normal colour, so only the current match stays yellow.
    for (TEintrag *e : list)
        e->setColor(clMenuBar);
    const qint32 count = qint32(list.size());
    // Find-next: the scan starts at the entry after the last match, in child order. The attachment
    // name, the text and the date label are compared.
    qint32 i = searchpos < count ? qMax(0, searchpos) : 0;
    for (; i < count; ++i) {
        TEintrag *e = list[i];
        if (asciilower(e->anhang()).contains(q) || asciilower(e->TXT->toPlainText()).contains(q) ||
            asciilower(e->LB->text()).contains(q)) {
            searchpos = i + 1;
            ScrollBox1->setposition(e->y());
            e->setColor(clYellow);
            break;
        }
    }
    // The search wraps once it reaches the last entry or finds nothing. With 5 entries, a match at
    // index 2 sets searchpos to 3, but a match at index 4 resets it to 0.
    if (count > 0 && i >= count - 1)
        searchpos = 0;
}

void ConversationView::SearchtxtChange()
{
    // Changed text always starts a new search from the first entry.
    searchpos = 0;
}
