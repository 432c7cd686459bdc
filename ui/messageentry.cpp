/*
 * Shows one stored message as a TEintrag: a rounded panel with a caption label, an attachment
 * button and a read-only memo, which grows to fit its text so the view can stack entries. Its
 * attachment menu is copied from the main window's template on first use. The menu actions follow
 * one pattern: they take a ViewTicket, run a dialog or file step that can spin the event loop, and
 * go on only while the ticket is still held. Removal hides the entry, schedules its deletion and
 * asks view_ to rearrange the rest. Free helpers drop execute bits, read a millisecond clock,
 * cache file-type icons and put a file on the clipboard.
 */
#include "messageentry.h"

#include "fileutils.h"
#include "imagelists.h"
#include "modal.h"
#include "msgfolders.h"
#include "securedelete.h"
#include "shellopen.h"
#include "state.h"
#include "textlines.h"
#include "windowinstances.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QDeadlineTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSaveFile>
#include <QTextLayout>
#include <QToolButton>
#include <QUrl>

#include <cstdio>

namespace {

// Interface texts of the entry's own reports.
constexpr int notavailable = 129; // the attachment could not be read
constexpr int notsaved = 130;     // followed by the target's name

QWidget *dialogowner(QWidget *entry)
{
    // Dialogs of an entry belong to the main window: the entry may be freed
    // (the view cleared by the poll) while one of them is still open.
    QWidget *window = mainwindow<QWidget>();
    return window ? window : entry->window();
}

// Returns the button the user pressed, as execmodal passes it on; callers compare it to
// QMessageBox::Yes, so anything else, closing the box included, counts as a refusal.
int askyesno(QWidget *entry, QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Yes | QMessageBox::No, dialogowner(entry));
    // Plain text format stops captions and file names that contain markup from being rendered as
    // rich text.
    box.setTextFormat(Qt::PlainText);
    return execmodal(&box);
}

void tell(QWidget *entry, const QString &text)
{
    // Shows a warning box with caption text 84 and only an OK button, owned as dialogowner
    // chooses.
    QMessageBox box(QMessageBox::Warning, langtext.value(84), text, QMessageBox::Ok, dialogowner(entry));
    box.setTextFormat(Qt::PlainText);
    execmodal(&box);
}

QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// The lines the memo shows for this text at this width: every wrapped line
// counts, a final empty line does not.
int shownlines(const QString &text, const QFont &font, qreal width)
{
    // For example, "a\nb\n" splits into "a", "b" and an empty last piece, which is dropped, so two
    // paragraphs are laid out; an empty text leaves no paragraph and 0 lines.
    QStringList paragraphs = text.split(QLatin1Char('\n'));
    if (!paragraphs.isEmpty() && paragraphs.last().isEmpty())
        paragraphs.removeLast();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int lines = 0;
    for (const QString &p : paragraphs) {
        QTextLayout layout(p, font);
        layout.setTextOption(option);
        layout.beginLayout();
        // Each line that QTextLayout creates at the given width counts once, so a paragraph that
        // wraps onto three lines adds three.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

} // namespace

void dropexecutebits(const QString &file)
{
    const QFileDevice::Permissions exec =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    // Clears only the execute bits, and writes only when one of them is set; rwxr-xr-x becomes
    // rw-r--r--.
    const QFileDevice::Permissions now = QFile::permissions(file);
    if (now & exec)
        QFile::setPermissions(file, now & ~exec);
}

qint64 tickcount()
{
    // Returns the monotonic clock's current time in milliseconds; MouseDown uses it only as a
    // difference between two readings.
    return QDeadlineTimer::current().deadline();
}

qint32 lineheight(const QWidget *control)
{
    return QFontMetrics(control->font()).height();
}

QIcon filetypeicon(const QString &extension, bool small)
{
    static QHash<QString, QIcon> cache;
    // The key is the lowercased extension plus a size tag, so ".PDF" and ".pdf", both asked for at
    // small size, share the entry ".pdf|s".
    const QString key = extension.toLower() + (small ? QStringLiteral("|s") : QStringLiteral("|l"));
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    static const QFileIconProvider provider;
    // The provider is asked about a name made of "file" and the extension, so the extension is
    // expected with its dot: ".txt" gives "file.txt".
    QIcon icon = provider.icon(QFileInfo(QStringLiteral("file") + extension));
    if (!icon.isNull()) {
        const int side = small ? 16 : 32;
        // Reducing the icon to one pixmap of 16 or 32 pixels gives the cached icon a single fixed
        // size. Null results are cached too, so a type without an icon is not looked up again.
        icon = QIcon(icon.pixmap(side, side));
    }
    cache.insert(key, icon);
    return icon;
}

void filetoclipboard(const QString &file)
{
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file)});
    // The clipboard takes ownership of the data object, so it is not freed here.
    QGuiApplication::clipboard()->setMimeData(data);
}

TEintrag::TEintrag(QWidget *owner) : TRoundPanel(owner)
{
    setColor(clMenuBar);
    resize(500, 25);

    LB = new QLabel(this);
    LB->setTextFormat(Qt::PlainText);
    LB->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LB->setWordWrap(false);
    LB->setGeometry(10, 6, width() - 20, 16);

    TXT = new TRoundMemo(this);
    TXT->setFrameStyle(QFrame::NoFrame);
    TXT->setReadOnly(true);
    // Selectable, never followed: nothing in a message's text can run anything.
    TXT->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TXT->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TXT->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    TXT->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TXT->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TXT->setContextMenuPolicy(Qt::NoContextMenu);
    // The memo starts 500 pixels tall at the bottom edge; TXTChange sets its real height once text
    // arrives.
    TXT->setGeometry(0, height() - 500, width(), 500);
    // The selection shows only while the memo has the focus.
    QPalette pal = TXT->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, Qt::transparent);
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::Text));
    TXT->setPalette(pal);

    Anhang = new QToolButton(this);
    Anhang->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Anhang->setGeometry(3, 20, width() - 6, 25);
    Anhang->setIconSize(QSize(25, 25));
    showpicturesatsize(Anhang);

    // The attachment button shows entry icon 0 only when the main window exists; otherwise it has
    // no icon.
    if (const MainWindowEntries *window = mainwindow<MainWindowEntries>())
        Anhang->setIcon(window->entryicon(0));

    // Both children report to eventFilter: focus on either one restores the panel colour, and
    // presses on the button open the menu instead of clicking it.
    Anhang->installEventFilter(this);
    TXT->installEventFilter(this);
    connect(TXT, &QPlainTextEdit::textChanged, this, &TEintrag::TXTChange);
    direction = 0;
}

TEintrag::~TEintrag() = default;

void TEintrag::setanhang(const QString &name)
{
    anhang_ = name;
    QString shown = name;
    // Doubling '&' stops the button from reading it as a shortcut mark: "A&B.txt" is set as
    // "A&&B.txt" and shows as "A&B.txt".
    Anhang->setText(shown.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void TEintrag::settext(const QString &text)
{
    // The editor would make LF CR two breaks; captions and boxes show it as one.
    TXT->setPlainText(shownlinebreaks(text));
    TXTChange();
}

QAction *TEintrag::menuitem(int index) const
{
    const QList<QAction *> items = entrymenu()->actions();
    // An index out of range gives nullptr, and so does any index when the menu has no items.
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

void TEintrag::setmenustate(bool attachment, bool voice, bool movable)
{
    attachment_ = attachment;
    voice_ = voice;
    movable_ = movable;
    // Without a menu the flags only wait; entrymenu applies them when it builds the menu.
    if (menu)
        applymenustate();
}

QMenu *TEintrag::entrymenu() const
{
    if (menu)
        return menu;
    // Made on first use: most entries never open their menu, and a menu with
    // its items is a good part of what an entry would otherwise hold.
    auto *self = const_cast<TEintrag *>(this);
    // The menu is a child of the attachment button, so it is freed with the entry. Only the icon
    // and text of each template action are copied; the template's own handlers stay with the
    // window.
    menu = new QMenu(Anhang);
    showpicturesatsize(menu);
    if (const MainWindowEntries *window = mainwindow<MainWindowEntries>())
        for (QAction *item : window->entrymenuactions()) {
            if (item->isSeparator())
                menu->addSeparator();
            else
                menu->addAction(item->icon(), item->text());
        }
    const QList<QAction *> items = menu->actions();
    // The positions follow the template: 0 open, 1 save, 2 copy, 4 archive, 6 password and 8
    // delete, with separators at 3, 5 and 7. With any other count nothing is connected and the
    // menu state is not applied.
    if (items.size() == 9) {
        connect(items[0], &QAction::triggered, self, &TEintrag::openangang);
        connect(items[1], &QAction::triggered, self, &TEintrag::saveangang);
        connect(items[2], &QAction::triggered, self, &TEintrag::copytoclb);
        connect(items[4], &QAction::triggered, self, &TEintrag::zuarchiv);
        connect(items[6], &QAction::triggered, self, &TEintrag::enterpwd);
        connect(items[8], &QAction::triggered, self, &TEintrag::deleitrag);
        self->applymenustate();
    }
    return menu;
}

void TEintrag::applymenustate()
{
    const QList<QAction *> items = menu->actions();
    if (items.size() != 9)
        return;
    const MainWindowEntries *window = mainwindow<MainWindowEntries>();
    // A voice attachment relabels item 0 with icon 11 and text 106; nothing here changes it back
    // if voice_ later becomes false.
    if (voice_ && window) {
        items[0]->setIcon(window->entryicon(11));
        items[0]->setText(langtext.value(106));
    }
    // Open, save and copy need an attachment, and archiving needs movable_; password and delete
    // are not changed here.
    for (int i : {0, 1, 2})
        items[i]->setEnabled(attachment_);
    items[4]->setEnabled(movable_);
}

void TEintrag::onenter1()
{
    setColor(clMenuBar);
}

void TEintrag::TXTChange()
{
    LB->move(3, 6);
    // Take a font 16 pixels high, three shown lines, a 25-pixel button and a 16-pixel label: the
    // height is 16 * 5 + 8 + 25 + 6 + 16 = 135. The button moves to y 6 + 16 + 3 = 25, and the
    // memo gets 135 - 25 - 16 - 12 = 82 pixels, starting at y 53.
    const int h = lineheight(TXT);
    if (h >= 0) {
        // Lines are counted at the memo's text width: the panel width less both frame edges and
        // both document margins, and at least 1.
        const qreal textwidth = width() - 2 * TXT->frameWidth() - 2 * TXT->document()->documentMargin();
        const int n = shownlines(TXT->toPlainText(), TXT->font(), qMax<qreal>(1, textwidth));
        resize(width(), h * (n + 2) + h / 2 + Anhang->height() + 6 + LB->height());
    }
    Anhang->move(Anhang->x(), LB->y() + LB->height() + 3);
    const int memoheight = height() - Anhang->height() - LB->height() - 12;
    TXT->setGeometry(0, height() - memoheight, width(), memoheight);
}

void TEintrag::resizeEvent(QResizeEvent *event)
{
    TRoundPanel::resizeEvent(event);
    // The memo keeps to the bottom edge over the whole width.
    TXT->setGeometry(0, height() - TXT->height(), width(), TXT->height());
}

bool TEintrag::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && (watched == TXT || watched == Anhang))
        onenter1();
    // A second press soon after the first arrives as a double click.
    if (watched == Anhang &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const auto *e = static_cast<QMouseEvent *>(event);
        const QPoint at = e->position().toPoint();
        // Returning true consumes presses on the button, so it never gets a normal click;
        // MouseDown decides between showing the menu and opening the attachment.
        MouseDown(e->button(), at.x(), at.y());
        return true;
    }
    return TRoundPanel::eventFilter(watched, event);
}

void TEintrag::MouseDown(Qt::MouseButton, int x, int y)
{
    // A press at the same spot within 50 ms of the menu last closing opens the attachment, if item
    // 0 is enabled, instead of showing the menu again.
    if (tickcount() - lastclick <= 50 && x == lastx && y == lasty) {
        // Resetting to 0 and -1000 makes a third press start over; -1000 lies outside the button,
        // so no press position can match it.
        lastclick = 0;
        lastx = -1000;
        lasty = -1000;
        if (menuitem(0)->isEnabled())
            openangang();
        return;
    }
    const ViewTicket held = ticket();
    // exec blocks in its own event loop; if the entry has lost its ticket by then, none of its
    // fields are touched afterwards.
    entrymenu()->exec(Anhang->mapToGlobal(QPoint(x, y)) + QPoint(3, 3));
    if (!held.held())
        return;
    // The time and spot are stored after the menu closes, so the 50 ms window counts from that
    // moment.
    lastclick = tickcount();
    lastx = x;
    lasty = y;
}

QString TEintrag::attachmentfile()
{
    const ViewTicket held = ticket();
    const QString p = extractanhang(*this); // runs the event loop
    // A lost ticket returns an empty path without a message; an empty path, or one that is not a
    // regular file, reports text 129.
    if (!held.held())
        return {};
    if (p.isEmpty() || !QFileInfo(p).isFile()) {
        tell(this, langtext.value(notavailable));
        return {};
    }
    // The execute bits are cleared before the path goes on to be opened, saved or put on the
    // clipboard.
    dropexecutebits(p);
    return p;
}

void TEintrag::openangang()
{
    const QString p = attachmentfile();
    if (p.isEmpty())
        return;
    const QString name = QFileInfo(p).fileName();
    // Voice messages play in the player dialog, which runs modally at the entry's top-left corner
    // on screen and gets the path as UTF-8 bytes.
    if (isvoicemsg(name)) {
        Playsnd1 = new TPlaysnd1(dialogowner(this));
        Playsnd1->Label1->setText(name);
        Playsnd1->playfile = p.toUtf8();
        const QPoint corner = mapToGlobal(QPoint(0, 0));
        Playsnd1->showtop = corner.y();
        Playsnd1->showleft = corner.x();
        execmodal(Playsnd1);
        return;
    }
    // The opener takes the path as one argument: no quoting.
    shellopen(p);
}

void TEintrag::saveangang()
{
    const QString p = attachmentfile();
    MainWindowEntries *window = mainwindow<MainWindowEntries>();
    if (p.isEmpty() || !window)
        return;
    // target starts as the attachment's bare file name, is handed to choosesavefile, and then
    // serves as the destination.
    QString target = QFileInfo(p).fileName();
    // The user's choice is carried out even when the entry left the view
    // meanwhile: what follows needs nothing of it.
    if (!window->choosesavefile(target)) // runs the event loop
        return;
    // A rename replaces the chosen file in one step; across file systems the
    // copy is written beside the target and replaces it only when complete.
    bool saved = std::rename(QFile::encodeName(p).constData(), QFile::encodeName(target).constData()) == 0;
    if (!saved) {
        QFile source(p);
        QSaveFile out(target);
        if (source.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) {
            // Copies in 64 KiB blocks; saved holds only if every write took the whole block,
            // reading ended at 0 rather than at an error's -1, and commit replaced the target.
            char buffer[65536];
            qint64 n = 0;
            bool ok = true;
            while (ok && (n = source.read(buffer, sizeof buffer)) > 0)
                ok = out.write(buffer, n) == n;
            saved = ok && n == 0 && out.commit();
        }
        if (saved) {
            // The source is closed before securedelete removes it, so the extracted copy does not
            // stay behind once the save has copied it.
            source.close();
            securedelete(p, nullptr, false);
        }
    }
    if (!saved) {
        tell(this, langtext.value(notsaved) + QLatin1Char(' ') + quoted(QDir::toNativeSeparators(target)));
        return;
    }
    // The saved file also loses its execute bits, whether it arrived by rename or by copy.
    dropexecutebits(target);
}

void TEintrag::copytoclb()
{
    const QString p = attachmentfile();
    if (!p.isEmpty())
        filetoclipboard(p);
}

void TEintrag::zuarchiv()
{
    const ViewTicket held = ticket();
    const QString text =
        langtext.value(96) + QLatin1Char(' ') + quoted(LB->text()) + QLatin1Char(' ') + langtext.value(97);
    if (askyesno(this, QMessageBox::Question, langtext.value(98), text) != QMessageBox::Yes || !held.held())
        return;
    const QFileInfo file(filepath);
    // The target is the file's folder as addbackslashw returns it, then archivname and a slash,
    // then the same file name.
    const QString target = addbackslashw(file.path()) + archivname + QLatin1Char('/') + file.fileName();
    // Like the store's own moves, an existing file of that name is never replaced.
    if (QFileInfo::exists(target) || !QFile::rename(filepath, target))
        return;
    // The entry leaves the view only after the file has moved.
    removefromview();
}

void TEintrag::enterpwd()
{
    const ViewTicket held = ticket();
    // The QPointer becomes null if the dialog is deleted while it runs; Enterpwd1 and the dialog's
    // eintrag field give the dialog a link to this entry.
    QPointer<TEnterpwd1> dialog = new TEnterpwd1(dialogowner(this));
    Enterpwd1 = dialog;
    dialog->eintrag = this;
    dialog->mode = 0;
    dialog->setWindowTitle(aboutthis(94, 95));
    const int result = execmodal(dialog);
    if (!held.held() || result != QDialog::Accepted)
        return;
    // On acceptance the message is read again with contact as UTF-8, msgnumber and msgpwd_; the
    // new text can change the entry's height, so the view rearranges its entries.
    settext(QString::fromUtf8(readmsgtext(contact.toUtf8(), msgnumber, msgpwd_)));
    if (view_)
        view_->arrangeeintraege();
}

void TEintrag::deleitrag()
{
    const ViewTicket held = ticket();
    const QString text =
        langtext.value(99) + QLatin1Char(' ') + quoted(LB->text()) + QLatin1Char(' ') + langtext.value(100);
    if (askyesno(this, QMessageBox::Warning, langtext.value(101), text) != QMessageBox::Yes || !held.held())
        return;
    // securedelete reports success as 0; the entry leaves the view only then, and only if its
    // ticket survived the event loop that ran during the delete.
    const qint32 r = securedelete(filepath, nullptr, true); // runs the event loop
    if (r == 0 && held.held())
        removefromview();
}

QString TEintrag::aboutthis(int before, int after) const
{
    // Builds langtext entry before, a space, the caption in double quotes, a space, and entry
    // after; enterpwd uses it for its dialog title.
    return langtext.value(before) + QLatin1Char(' ') + quoted(LB->text()) + QLatin1Char(' ') +
           langtext.value(after);
}

void TEintrag::discard()
{
    // removed_ marks the entry as gone, and deleteLater frees it from the event loop, so callers
    // still on the stack, such as a menu handler, return into a live object.
    removed_ = true;
    hide();
    deleteLater();
}

void TEintrag::removefromview()
{
    discard();
    // The view, if it is still set, rearranges the remaining entries after this one has been
    // hidden.
    if (view_)
        view_->arrangeeintraege();
}
