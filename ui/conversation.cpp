// The conversation view: message entries of the selected contact's chat or
// archive, stacked by message number, loaded in batches from the newest, and
// the find-next search over them.

#include "mainwindow.h"

#include "busyguard.h"
#include "cipher.h"
#include "contactitem.h"
#include "messageentry.h"
#include "exclusivefile.h"
#include "fileutils.h"
#include "modal.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "state.h"
#include "windowinstances.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <exception>

namespace {

// Number of message files shown per load, and the size of the newest batch looked up by counter.
constexpr int batchsize = 21;
// Top of the first arranged entry; emptybase plus gap gives the same value for the first entry
// added to an empty view.
constexpr int firsttop = 58;
constexpr int gap = 10;
// Base used when the view is empty or afterlast is off; the entry goes at base plus gap.
constexpr int emptybase = 48;
// Left edge of received entries. Sent entries sit sentmargin from the right edge and never further
// left than this.
constexpr int receivedleft = 3;
constexpr int sentmargin = 24;
// Scroll positions below this load the next older batch.
constexpr int loadbelow = 66;
// Scroll offset per pending name, set before an older batch loads.
constexpr int pendingstep = 50;
constexpr int entrywidth = 500;

// Runs at the end of its scope, also when an exception leaves it.
template <typename F> class Finally {
public:
    // The callable runs in the destructor, so it runs on every exit from the scope, including
    // return and exception.
    explicit Finally(F f) : f_(std::move(f)) {}
    ~Finally() { f_(); }
    Finally(const Finally &) = delete;
    Finally &operator=(const Finally &) = delete;

private:
    F f_;
};

// The reader's date and time form: short date, a blank, the time with seconds.
QString regionalformat(const QLocale &locale)
{
    // Drops time-zone fields and the blanks before them. For example, a long time format "HH:mm:ss
    // t" becomes "HH:mm:ss".
    QString time = locale.timeFormat(QLocale::LongFormat);
    time.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time.trimmed();
}

// The date line as this reader shows it, in local time; empty when it does
// not parse. The store writes the fixed form; other clients may have written
// their own regional form.
QString shownmsgdate(const QByteArray &line)
{
    // The fixed form is 19 characters: a dd.MM.yyyy date, one separator at index 10, and an
    // hh:mm:ss time from index 11, read as UTC.
    const QString text = QString::fromUtf8(line).trimmed();
    QDateTime when(QDate::fromString(text.left(10), QStringLiteral("dd.MM.yyyy")),
                   QTime::fromString(text.mid(11), QStringLiteral("hh:mm:ss")), QTimeZone::utc());
    const QLocale locale;
    const QString format = regionalformat(locale);
    // A line that is not exactly the fixed length, or does not parse, is tried in the locale's
    // short date and time form.
    if (text.size() != 19 || !when.isValid()) {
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
        // With a two-digit year Qt parses into the 1900s, so a year before 1970 is moved a century
        // forward.
        if (!used.contains(QLatin1String("yyyy")) && date.year() < 1970)
            date = date.addYears(100);
        when = QDateTime(date, regional.time(), QTimeZone::utc());
    }
    // Always shown in the reader's local time and regional form, whichever form it was stored in.
    return locale.toString(when.toLocalTime(), format);
}

// Lower-cases A to Z only, as the search compares.
QString asciilower(QString s)
{
    // Other letters keep their case. For example, "ÄbC" becomes "Äbc", so the search folds case
    // for ASCII only.
    for (QChar &c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return s;
}

// Declared here because ScrollBox1VScroll uses it before its definition below.
bool pendingnames(TForm1 &form);

// The parts of a message file that an entry shows.
struct MessageParts {
    QByteArray date;
    QByteArray flag;
    QByteArray text; // deciphered
    QString attachment;
};

// Returns the line starting at from, without its terminator, and moves from past a CR, an LF or a
// CRLF. For example, on "ab\r\ncd" with from 0, it returns "ab" and from becomes 4. With no
// terminator, from ends at size + 1.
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
    constexpr qint64 chunksize = 65536;
    QByteArray data;
    QByteArray chunk(chunksize, Qt::Uninitialized);
    qsizetype from = 0;
    int found = 0;
    // Reads 64 KiB chunks until the third marker is found or the file ends, so at most one chunk
    // past the head is read.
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
    // Date and flag are taken only when the first line ends with a terminator; otherwise both stay
    // empty.
    if (at < data.size()) {
        parts.date = first;
        parts.flag = headline(data, at);
    }
    const qsizetype m1 = data.indexOf(marker);
    if (m1 < 0)
        return parts;
    // The text starts one byte after the first marker and runs to the second; without a second
    // marker, no text is returned.
    const qsizetype start = m1 + marker.size() + 1;
    const qsizetype m2 = start <= data.size() ? data.indexOf(marker, start) : -1;
    if (m2 < 0)
        return parts;
    const QByteArray decoded = base64decode(data.mid(start, m2 - start));
    // Without a chat password the decoded bytes are shown as they are; otherwise they are
    // deciphered with it.
    parts.text = pwd.isEmpty() ? decoded : decodetxt(decoded, pwd);
    qsizetype name = m2 + marker.size() + 1;
    if (name < data.size()) {
        QString line = QString::fromUtf8(headline(data, name));
        // Only the file name after the last slash or backslash is kept; a name with neither is
        // kept whole.
        const int cut = qMax(line.lastIndexOf(QLatin1Char('/')), line.lastIndexOf(QLatin1Char('\\')));
        parts.attachment = line.mid(cut + 1);
    }
    return parts;
}

} // namespace

// The box's resize and vertical-scroll events go to this form's handlers.
TMScrollBox *TForm1::createScrollBox1(QWidget *parent)
{
    auto *box = new TMScrollBox(parent);
    box->OnResize = [this](QObject *) { ScrollBox1Resize(); };
    box->OnVScroll = [this](QObject *, qint32 &pos) { ScrollBox1VScroll(pos); };
    return box;
}

QList<TEintrag *> TForm1::eintraege() const
{
    QList<TEintrag *> list;
    if (!ScrollBox1 || !ScrollBox1->widget())
        return list;
    // Entries are the scroll box content's children, in child order; removed ones are skipped.
    for (QObject *child : ScrollBox1->widget()->children())
        if (auto *e = qobject_cast<TEintrag *>(child); e && !e->removed())
            list.append(e);
    return list;
}

// Returns a position in eintraege(), not a message number; -1 when none has this number.
qint32 TForm1::findeintrag(qint32 number) const
{
    const QList<TEintrag *> list = eintraege();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i]->msgnumber == number)
            return qint32(i);
    return -1;
}

// Returns the index of the entry with the smallest number above last, and sets last to that
// number. For example, with numbers {4, 9, 7} and last 4, it returns 7's index and last becomes 7.
// With none, it returns -1 and last becomes 0x7FFFFFFF.
qint32 TForm1::nexteintrag(qint32 &last) const
{
    const QList<TEintrag *> list = eintraege();
    qint32 found = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qint32 n = list[i]->msgnumber;
        if (n > last && (found < 0 || n < list[found]->msgnumber))
            found = qint32(i);
    }
    last = found < 0 ? 0x7FFFFFFF : list[found]->msgnumber;
    return found;
}

void TForm1::arrangeeintraege()
{
    // One sort gives what repeated nexteintrag walks give: ascending numbers,
    // and of entries sharing a number only the first in child order is placed.
    const QList<TEintrag *> list = eintraege();
    QList<qsizetype> order(list.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return list[a]->msgnumber < list[b]->msgnumber; });
    int top = firsttop;
    bool first = true;
    qint32 last = -1;
    for (qsizetype i : order) {
        TEintrag *e = list[i];
        // Duplicates and lower numbers are left where they are, not stacked.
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
    // Runs events so the new layout is painted while loading goes on.
    QCoreApplication::processEvents();
}

qint32 TForm1::getbottom() const
{
    // Lowest edge of all entries; 0 when the view has none.
    qint32 bottom = 0;
    for (const TEintrag *e : eintraege())
        bottom = qMax(bottom, qint32(e->y() + e->height()));
    return bottom;
}

void TForm1::addeintrag(const QString &contact, qint32 number, bool archive, bool isnew, bool afterlast,
                        bool show)
{
    // The wait label shows the number plus one, widened to 64 bits so the largest number does not
    // overflow.
    if (Wait1)
        Wait1->Label2->setText(langtext.value(104) + QLatin1Char(' ') + QString::number(qint64(number) + 1));
    // Runs events so the label paints; the selection may change meanwhile, so it is checked below.
    QCoreApplication::processEvents();
    const QByteArray id = contact.toUtf8();
    // Events ran: the entry belongs to the open conversation only.
    const ContactItem *selected = selectedcontact();
    if (!selected || selected->field(ContactItem::userid) != id || !isvaliduserid(id) || !ScrollBox1)
        return;
    const QString path = msgfilepath(id, number, archive);
    if (!QFileInfo(path).isFile())
        return;
    QString pwd;
    selectedchatpwd(pwd);

    QPointer<TEintrag> entry;
    QString attachment;
    try {
        BusyGuard guard;
        QByteArray data;
        {
            ExclusiveFile file(path);
            if (!file.open(ExclusiveFile::ReadExisting))
                return;
            data = readmessagehead(file);
        }
        const MessageParts parts = parsemessage(data, pwd);
        data.clear();
        attachment = parts.attachment;
        if (show) {
            bool ok = false;
            const int side = parts.flag.toInt(&ok);
            // afterlast stacks the entry below the lowest one. Otherwise, or in an empty view, it
            // goes at emptybase plus gap; arrangeeintraege places it finally.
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
            // A flag that is not a number, or is 0, marks a received message (left). Any other
            // number marks a sent one (right).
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
            // An unparsable date leaves the label unset, and no icon is set.
            if (!date.isEmpty()) {
                e->LB->setText(date);
                e->setanhang(attachment);
                if (!attachment.isEmpty()) {
                    const int dot = attachment.lastIndexOf(QLatin1Char('.'));
                    // The file type icon is looked up by the extension including its dot; a name
                    // without a dot gives an empty extension.
                    const QIcon icon = filetypeicon(dot >= 0 ? attachment.mid(dot) : QString(), true);
                    if (!icon.isNull())
                        e->Anhang->setIcon(icon);
                }
            }
        }
    } catch (const std::exception &) {
        // What was built stays; the entry shows what it got.
    }
    QCoreApplication::processEvents();

    if (isnew && playVoicemsginchat && entry && isvoicemsg(attachment)) {
        const QString p = extractanhang(*entry);
        // Extracting can run events, so the entry may be gone by now.
        if (!entry || p.isEmpty())
            return;
        dropexecutebits(p);
        // The player goes with its entry; it is shown without blocking.
        Playsnd1 = new TPlaysnd1(entry);
        Playsnd1->Label1->setText(QFileInfo(p).fileName());
        Playsnd1->playfile = p.toUtf8();
        const QPoint corner = entry->mapToGlobal(QPoint(0, 0));
        Playsnd1->showtop = corner.y();
        Playsnd1->showleft = corner.x();
        Playsnd1->show();
        // Once played, the entry loses its new-message colour.
        entry->setColor(clMenuBar);
    }
}

void TForm1::loadmessages(bool atend)
{
    const ContactItem *c = selectedcontact();
    if (!c || msglist.isEmpty())
        return;
    const QByteArray id = c->field(ContactItem::userid);
    bool ok = false;
    int newcount = c->field(ContactItem::newcount).toInt(&ok);
    if (!ok)
        newcount = 0;
    // clearview raises viewgeneration, so a different value later means another conversation was
    // opened meanwhile.
    const quint64 generation = viewgeneration;
    disbuttons();
    {
        BusyGuard guard;
        Finally closewait([] {
            if (Wait1)
                Wait1->close();
            Wait1 = nullptr;
        });
        // Walks down from the newest pending name, at most batchsize of them. For example, 30
        // pending names give indices 29 to 9. With newcount 2, entries 29 and 28 are marked new.
        const qsizetype last = msglist.size() - 1;
        const qsizetype first = qMax<qsizetype>(0, msglist.size() - batchsize);
        showwait(langtext.value(31), QString());
        for (qsizetype i = last; i >= first && !msglist.isEmpty(); --i) {
            try {
                if (i < msglist.size()) {
                    const qint32 n = namekey(msglist.at(i));
                    // A name without a number key is not shown but is still removed below.
                    if (n >= 0) {
                        const bool isnew = newcount > 0;
                        if (isnew)
                            --newcount;
                        addeintrag(QString::fromUtf8(id), n, archivemode, isnew, atend, true);
                        arrangeeintraege();
                    }
                }
                // Events ran: another conversation may have been opened, or
                // this contact removed, meanwhile.
                const ContactItem *now = selectedcontact();
                if (viewgeneration != generation || !now || now->field(ContactItem::userid) != id)
                    break;
                // A shown name leaves msglist, so what remains are the older pending names. The
                // index is checked again because events ran.
                if (i < msglist.size())
                    msglist.removeAt(i);
            } catch (const std::exception &) {
                // The name stays pending.
            }
        }
    }
    setbuttons();
}

void TForm1::ScrollBox1VScroll(qint32 &ScrollPos)
{
    // Every position the scroll bar reports is where the view stands, the top
    // (0) included, whether the thumb, the wheel or a key moved it.
    lastscrollpos = ScrollPos;
    // loadingmore keeps the events run by loading from starting a second load from this handler.
    // busy keeps it out of other work in progress.
    if (lastscrollpos < loadbelow && !busy && !loadingmore && pendingnames(*this)) {
        loadingmore = true;
        Finally done([] { loadingmore = false; });
        const qint32 n = namekey(msglist.last() + QLatin1Char('-'));
        // Sets a position scaled by the pending count before loading. For example, 40 pending
        // names give 2000.
        ScrollBox1->setposition(qint32(msglist.size()) * pendingstep);
        loadmessages(false);
        if (n >= 0) {
            // After loading, the view is moved to the entry with key n, if one was shown.
            const qint32 i = findeintrag(n);
            if (i >= 0)
                ScrollBox1->setposition(eintraege().at(i)->y());
        }
    }
}

void TForm1::ScrollBox1Resize()
{
    if (!ScrollBox1)
        return;
    for (TEintrag *e : eintraege()) {
        // Sent entries keep their right margin at the new width, but never move left of
        // receivedleft.
        if (e->direction == 1)
            e->move(qMax(receivedleft, ScrollBox1->width() - e->width() - sentmargin), e->y());
        else
            e->move(receivedleft, e->y());
    }
    ScrollBox1->fitcontent();
}

namespace {

// Frees every entry of the view, the last first; events run after each.
void clearview(TForm1 &form)
{
    // Raising viewgeneration stops loading loops that are still running. Forgetting unlisted and
    // probednames drops the previous contact's deferred listing.
    ++form.viewgeneration;
    form.unlisted.clear();
    form.probednames.clear();
    const QList<TEintrag *> list = form.eintraege();
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        QPointer<TEintrag> e = list[i];
        try {
            if (e)
                e->discard();
        } catch (const std::exception &) {
        }
        // Events run after each discard, so other handlers may act while the view is emptied.
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    form.ScrollBox1->fitcontent();
}

// The selected contact if it is still the one with this user ID.
ContactItem *stillselected(const TForm1 &form, const QByteArray &id)
{
    ContactItem *c = form.selectedcontact();
    return c && c->field(ContactItem::userid) == id ? c : nullptr;
}

// Mode 1 asks the chat password; the dialog is modal and runs the event loop.
void askchatpwd(TForm1 &form, const QString &caption)
{
    Enterpwd1 = new TEnterpwd1(&form);
    Enterpwd1->mode = 1;
    Enterpwd1->setWindowTitle(caption);
    execmodal(Enterpwd1);
}

// The newest batch of the contact folder, found by looking up the numbers
// below the folder's counter one by one (ascending, as msglist holds them);
// empty when fewer are found within the probe limit, so that the caller lists
// the folder instead.
QStringList newestbycounter(const QByteArray &id, qint32 &counter)
{
    constexpr int probelimit = 1000;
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
    // Only a full batch is used. For example, counter 100 with only 15 files in numbers 99 to 0
    // gives an empty list, so the folder is listed.
    return found.size() == batchsize ? found : QStringList();
}

// Fills msglist for the conversation just opened: the newest batch only,
// when the counter finds it, else the whole listing.
void startlisting(TForm1 &form, const QByteArray &id)
{
    form.unlisted.clear();
    form.probednames.clear();
    qint32 counter = 0;
    // Archive mode always lists the whole folder.
    const QStringList newest = archivemode ? QStringList() : newestbycounter(id, counter);
    if (newest.isEmpty()) {
        loadmsglist(id);
        return;
    }
    msglist = newest;
    // Records the contact, counter and probed names, so that pendingnames can list the folder
    // later and leave out what was shown.
    form.unlisted = id;
    form.unlistedcounter = counter;
    form.probednames = newest;
}

// Whether older names are pending; lists the folder first when only the
// newest batch was taken from it.
bool pendingnames(TForm1 &form)
{
    // Runs at most once per deferred listing, since unlisted is cleared first.
    if (!form.unlisted.isEmpty()) {
        const QByteArray id = form.unlisted;
        form.unlisted.clear();
        const ContactItem *c = form.selectedcontact();
        if (!archivemode && c && c->field(ContactItem::userid) == id) {
            // Probed names no longer in msglist were shown, so they are left out of the full
            // listing. Probed names still pending stay.
            QSet<QString> shown(form.probednames.cbegin(), form.probednames.cend());
            for (const QString &name : std::as_const(msglist))
                shown.remove(name);
            const qint32 counter = form.unlistedcounter;
            loadmsglist(id);
            msglist.removeIf([&](const QString &name) {
                const qint32 n = namekey(name);
                // Names at or above the counter are dropped as well, so only numbers below the
                // probed counter remain.
                return shown.contains(name) || n >= counter;
            });
        }
        form.probednames.clear();
    }
    return !msglist.isEmpty();
}

} // namespace

void TForm1::ListView1SelectItem()
{
    searchpos = 0;
    archivemode = false;
    ListView1->setEnabled(false);
    SpeedButton2->setIcon(QIcon());
    disbuttons();
    {
        Finally final([this] { ListView1->setEnabled(true); });
        BusyGuard guard;
        // Running the steps in a lambda lets each check return early while the guard and the
        // enabling Finally still run.
        [this] {
            Filetosend->clear();
            QPalette pal = Filetosend->palette();
            pal.setColor(QPalette::Text, Qt::black);
            Filetosend->setPalette(pal);
            MsgTxt->clear();
            cursendpwd.clear();
            clearview(*this);
            const quint64 generation = viewgeneration;

            ContactItem *c = selectedcontact();
            if (!c)
                return;
            const QByteArray id = c->field(ContactItem::userid);
            MsgTxt->setPlainText(QString::fromUtf8(base64decode(c->field(ContactItem::drafttext))));
            Filetosend->setText(QString::fromUtf8(c->field(ContactItem::draftfile)));
            cursendpwd = QString::fromUtf8(c->field(ContactItem::sendpwd));
            getpwd2->setIcon(ImageList3.icon(cursendpwd.isEmpty() ? 5 : 4));
            // Fills msglist before any password question, so pending names are ready when loading
            // starts.
            startlisting(*this, id);

            // With PWDatEntry set, a contact without a chat password is asked for one first.
            if (PWDatEntry && c->field(ContactItem::chatpwd).isEmpty()) {
                askchatpwd(*this, langtext.value(33) + QStringLiteral(" \"") + c->text(0) +
                                      QStringLiteral("\" ") + langtext.value(34));
                // The poll may have removed the contact, or the user chosen another.
                if (generation != viewgeneration || !stillselected(*this, id))
                    return;
            }
            SpeedButton2->setIcon(ImageList4.icon(10));
            loadmessages(true);
            if (generation != viewgeneration)
                return;
            // Scrolls to the bottom so the newest messages show.
            ScrollBox1->setposition(getbottom());
            ScrollBox1->setposition(getbottom());
            // Opening the chat clears the unread count and resets the caption to the nickname.
            if (ContactItem *now = stillselected(*this, id)) {
                now->setcaption(now->field(ContactItem::nickname));
                now->setfield(ContactItem::newcount, QByteArray());
            }
        }();
    }
    setbuttons();
}

void TForm1::Archiv1Click()
{
    archivemode = true;
    searchpos = 0;
    disbuttons();
    Filetosend->clear();
    MsgTxt->clear();
    QByteArray id;
    {
        Finally final([this] { ListView1->setEnabled(true); });
        {
            BusyGuard guard;
            SpeedButton2->setIcon(ImageList4.icon(7));
            ListView1->setEnabled(false);
            clearview(*this);
        }
        // Lets the emptied view paint before the archive listing starts.
        QCoreApplication::processEvents();
        const quint64 generation = viewgeneration;
        ContactItem *c = selectedcontact();
        if (c) {
            id = c->field(ContactItem::userid);
            BusyGuard guard;
            loadmsglist(id);
            bool open = true;
            if (PWDatEntry && c->field(ContactItem::chatpwd).isEmpty()) {
                askchatpwd(*this, langtext.value(30));
                // Messages load only when no other conversation was opened and this contact is
                // still selected.
                open = generation == viewgeneration && stillselected(*this, id);
            }
            if (open) {
                showwait(langtext.value(31), QString());
                loadmessages(true);
            }
            if (Wait1)
                Wait1->close();
            Wait1 = nullptr;
        }
    }
    // Runs even when nothing loaded; an empty view gives position 0.
    ScrollBox1->setposition(getbottom());
    if (ContactItem *now = id.isEmpty() ? nullptr : stillselected(*this, id)) {
        now->setcaption(now->field(ContactItem::nickname));
        now->setfield(ContactItem::newcount, QByteArray());
    }
    setbuttons();
}

void TForm1::SpeedButton2Click()
{
    // The button switches between chat and archive.
    if (!archivemode)
        Archiv1Click();
    else
        showchat1Click();
}

void TForm1::showchat1Click()
{
    // Reopening the chat needs a selected contact.
    if (selectedcontact())
        ListView1SelectItem();
}

void TForm1::Search1Click()
{
    const QString q = asciilower(Searchtxt->text());
    if (q.isEmpty())
        return;
    BusyGuard guard;
    Searchtxt->setEnabled(false);
    Finally enable([this] { Searchtxt->setEnabled(true); });
    const QList<TEintrag *> list = eintraege();
    for (TEintrag *e : list)
        e->setColor(clMenuBar);
    const qint32 count = qint32(list.size());
    // Continues after the last hit; a position out of range starts again at the first entry.
    qint32 i = searchpos < count ? qMax(0, searchpos) : 0;
    for (; i < count; ++i) {
        TEintrag *e = list[i];
        // Matches in the attachment name, the message text or the date label, with ASCII-only case
        // folding on both sides.
        if (asciilower(e->anhang()).contains(q) || asciilower(e->TXT->toPlainText()).contains(q) ||
            asciilower(e->LB->text()).contains(q)) {
            // For example, with 5 entries and a hit at index 3, searchpos becomes 4, so the next
            // search starts at entry 4.
            searchpos = i + 1;
            ScrollBox1->setposition(e->y());
            e->setColor(clYellow);
            break;
        }
    }
    // After a hit on the last entry, or no hit, the next search starts from the first entry.
    if (count > 0 && i >= count - 1)
        searchpos = 0;
}

void TForm1::SearchtxtChange()
{
    // A changed query searches again from the first entry.
    searchpos = 0;
}
