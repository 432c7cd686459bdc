// The composer: message text, attachment and the buttons beside them, the
// draft that the selected contact keeps, and sending a message from the click
// to its entry at the end of the conversation.

#include "mainwindow.h"

#include "busyguard.h"
#include "contactitem.h"
#include "fileutils.h"
#include "filedialog.h"
#include "messagerequests.h"
#include "microphones.h"
#include "modal.h"
#include "msgfile.h"
#include "requestframe.h"
#include "securedelete.h"
#include "state.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// An existing file that the size limit admits as an attachment.
bool sendablefile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.size() <= maxfilesize;
}

// The main window sees key presses before its controls, and file drops on
// the memo reach the window's drop handler instead of becoming text.
class KeyPreview : public QObject {
public:
    KeyPreview(TForm1 *form, QPlainTextEdit *memo) : QObject(form), form_(form), memo_(memo) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto *w = qobject_cast<QWidget *>(watched);
            if (!w || w->window() != form_)
                return false;
            auto *key = static_cast<QKeyEvent *>(event);
            quint16 code = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ? 13 : 0;
            if (code == 0)
                return false;
            form_->FormKeyDown(code, key->modifiers());
            return code == 0;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove:
            if (watched == memo_->viewport() && localfiles(static_cast<QDropEvent *>(event)).size()) {
                static_cast<QDropEvent *>(event)->acceptProposedAction();
                return true;
            }
            return false;
        case QEvent::Drop:
            if (watched == memo_->viewport()) {
                auto *drop = static_cast<QDropEvent *>(event);
                const QStringList files = localfiles(drop);
                if (files.isEmpty())
                    return false;
                drop->acceptProposedAction();
                form_->ApplicationProperties1DropFiles(files);
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    static QStringList localfiles(const QDropEvent *event)
    {
        QStringList files;
        if (event->mimeData())
            for (const QUrl &url : event->mimeData()->urls())
                if (url.isLocalFile())
                    files.append(url.toLocalFile());
        return files;
    }

    TForm1 *form_;
    QPlainTextEdit *memo_; // the form's MsgTxt
};

void clearattachment(QLineEdit *field)
{
    field->clear();
    QPalette pal = field->palette();
    pal.setColor(QPalette::Text, Qt::black);
    field->setPalette(pal);
}

} // namespace

void TForm1::installkeypreview()
{
    auto *preview = new KeyPreview(this, MsgTxt);
    qApp->installEventFilter(preview);
    MsgTxt->viewport()->installEventFilter(preview);
}

void TForm1::setbuttons()
{
    const bool selected = selectedcontact() != nullptr;
    const QString attachment = Filetosend->text();
    if (selected && loggedin) {
        SelFiletoSend->setEnabled(true);
        MsgTxt->setEnabled(true);
        getpwd2->setEnabled(true);
        SpeedButton2->setEnabled(true);
        // Runs on every keystroke: the device list is rescanned by the status
        // refresh, not here.
        Sound1->setEnabled(checkmicrophones(false));
        DelFilebtn->setEnabled(!attachment.isEmpty());
        play1->setEnabled(isvoicemsg(QFileInfo(attachment).fileName()));
        Sendbtn->setEnabled(!MsgTxt->toPlainText().isEmpty() || sendablefile(attachment));
    } else {
        for (QWidget *w :
             std::initializer_list<QWidget *>{SelFiletoSend, MsgTxt, DelFilebtn, Sendbtn, getpwd2})
            w->setEnabled(false);
    }
    SpeedButton1->setEnabled(true);
    Search1->setEnabled(selected);
    Searchtxt->setEnabled(selected);
    Settings1->setEnabled(true);
    newuser2->setEnabled(loggedin);
    Feuer2->setEnabled(true);
    if (feuer3->isVisible())
        feuer3->setEnabled(selected);
    QCoreApplication::processEvents();
}

void TForm1::disbuttons()
{
    for (QWidget *w : std::initializer_list<QWidget *>{SelFiletoSend, MsgTxt, DelFilebtn, Sendbtn, Sound1,
                                                       getpwd2, SpeedButton1, Search1, Searchtxt, Settings1,
                                                       newuser2, SpeedButton2, Feuer2})
        w->setEnabled(false);
    if (feuer3->isVisible())
        feuer3->setEnabled(false);
    QCoreApplication::processEvents();
    play1->setEnabled(false);
}

void TForm1::setlstdata()
{
    ContactItem *c = selectedcontact();
    if (!c || !loggedin || Filetosend->text().isEmpty())
        return;
    c->setfield(ContactItem::draftfile, Filetosend->text().toUtf8());
    c->setfield(ContactItem::drafttext, MsgTxt->toPlainText().toUtf8().toBase64());
}

void TForm1::MsgTxtChange()
{
    const QString attachment = Filetosend->text();
    const QFileInfo info(attachment);
    if (!attachment.isEmpty() && info.isFile() && info.size() > maxfilesize) {
        // The note names no file, so the handler that its setting runs keeps it.
        Filetosend->setText(info.fileName() + QStringLiteral(" (") + langtext.value(114) +
                            QStringLiteral(", ") + QString::number(info.size()) + QStringLiteral(", ") +
                            langtext.value(115) + QLatin1Char(' ') + QString::number(maxfilesize) +
                            QLatin1Char(')'));
        return;
    }
    setbuttons();
    setlstdata();
}

void TForm1::SelFiletoSendClick()
{
    if (!OpenDialog1->Execute())
        return;
    Filetosend->setText(OpenDialog1->FileName);
    setbuttons();
    setlstdata();
}

void TForm1::DelFilebtnClick()
{
    clearattachment(Filetosend);
    if (ContactItem *c = selectedcontact())
        c->setfield(ContactItem::draftfile, QByteArray());
}

void TForm1::ApplicationProperties1DropFiles(const QStringList &files)
{
    if (files.isEmpty() || !selectedcontact())
        return;
    // The composer lies at the bottom of the window: any point at or below its
    // upper edge, within its width, counts as lying on it.
    const QPoint p = Panel2->mapFromGlobal(QCursor::pos());
    if (p.y() < 0 || p.x() < 0 || p.x() >= Panel2->width())
        return;
    Filetosend->setText(files.first());
}

void TForm1::FormKeyDown(quint16 &Key, Qt::KeyboardModifiers Shift)
{
    if (Key != 13 || !(Shift & Qt::ControlModifier) || !selectedcontact() || !Sendbtn->isEnabled())
        return;
    Sendbtn->click();
    // The key sent the message; it must not also break the line in the emptied memo.
    Key = 0;
}

void TForm1::SendbtnClick()
{
    const ContactItem *selected = selectedcontact();
    if (!selected || !loggedin)
        return;
    const QByteArray userid = selected->field(ContactItem::userid);
    // Disabling the controls moves the keyboard focus away from the memo (or
    // wherever it was); it goes back there when they are enabled again.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    bool sent = false;
    {
        // Raised before the first pass of the event loop: no poll may remove
        // or refill anything while the message is on its way.
        BusyGuard guard;
        struct Cleanup {
            QTreeWidget *list;
            ~Cleanup() { list->setEnabled(true); }
        } cleanup{ListView1};
        Sendbtn->setEnabled(false);
        SelFiletoSend->setEnabled(false);
        DelFilebtn->setEnabled(false);
        ListView1->setEnabled(false);
        // The connection is made while the message is saved.
        prepareconnection();
        QCoreApplication::processEvents();
        disbuttons();
        sent = sendcomposed(userid);
    }
    setbuttons();
    if (focused && focused->isEnabled() && focused->isVisible())
        focused->setFocus(Qt::OtherFocusReason);
    if (!sent) {
        QMessageBox box(QMessageBox::Warning, langtext.value(84), langtext.value(126), QMessageBox::Ok, this);
        execmodal(&box);
    }
}

bool TForm1::sendcomposed(const QByteArray &userid)
{
    const qint32 n = savemsg(userid, MsgTxt->toPlainText().toUtf8(), Filetosend->text());
    if (n < 0)
        return false;
    const QString uploadcopy = sendfile;
    qint64 r = 2;
    try {
        r = msgsend(OwnID, OwnPWD, userid, uploadcopy);
    } catch (const std::exception &) {
        Sendbtn->setEnabled(true);
        SelFiletoSend->setEnabled(true);
        DelFilebtn->setEnabled(true);
    }
    if (r != 0) {
        // An undelivered message must not stand in the conversation as sent;
        // the composer keeps it for another try.
        securedelete(msgfilepath(userid, n), nullptr, false);
        securedelete(uploadcopy, nullptr, false);
        return false;
    }
    clearattachment(Filetosend);
    MsgTxt->clear();
    // The upload let the events run: look the contact up again.
    if (ContactItem *c = contactbyid(userid)) {
        c->setfield(ContactItem::draftfile, QByteArray());
        c->setfield(ContactItem::drafttext, QByteArray());
    }
    const ContactItem *open = selectedcontact();
    if (!archivemode && open && open->field(ContactItem::userid) == userid) {
        addeintrag(QString::fromUtf8(userid), n, false, false, true, true);
        // The view's content grows to hold the new entry before it is scrolled to.
        ScrollBox1->fitcontent();
        ScrollBox1->setposition(getbottom());
    }
    return true;
}
