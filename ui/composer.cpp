#include "composer.h"

#include "mainwindow.h"

#include "busyguard.h"
#include "cipher.h"
#include "contactitem.h"
#include "fileutils.h"
#include "keptfailures.h"
#include "filedialog.h"
#include "messagerequests.h"
#include "modal.h"
#include "msgfile.h"
#include "requestframe.h"
#include "securedelete.h"
#include "state.h"
#include "textlines.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// The main window sees key presses before its controls, and file drops on
// the memo reach the window's drop handler instead of becoming text.
class KeyPreview : public QObject {
public:
    KeyPreview(TForm1 *form, QWidget *memo) : QObject(form), form_(form), memo_(memo) {}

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
            if (watched == memo_ && localfiles(static_cast<QDropEvent *>(event)).size()) {
                static_cast<QDropEvent *>(event)->acceptProposedAction();
                return true;
            }
            return false;
        case QEvent::Drop:
            if (watched == memo_) {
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
    QWidget *memo_; // the viewport of the message memo
};

void clearattachment(QLineEdit *field)
{
    field->clear();
    QPalette pal = field->palette();
    pal.setColor(QPalette::Text, Qt::black);
    field->setPalette(pal);
}

} // namespace

void MessageText::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QMimeData shown;
    shown.setText(shownlinebreaks(source->text()));
    QPlainTextEdit::insertFromMimeData(&shown);
}

void Composer::installkeypreview()
{
    auto *preview = new KeyPreview(&form_, form_.MsgTxt->viewport());
    qApp->installEventFilter(preview);
    form_.MsgTxt->viewport()->installEventFilter(preview);
}

void Composer::setlstdata()
{
    ContactItem *c = form_.selectedcontact();
    if (!c || !loggedin || form_.Filetosend->text().isEmpty())
        return;
    c->setfield(ContactItem::draftfile, form_.Filetosend->text().toUtf8());
    c->setfield(ContactItem::drafttext, form_.MsgTxt->toPlainText().toUtf8().toBase64());
}

void Composer::MsgTxtChange()
{
    const QString attachment = form_.Filetosend->text();
    const QFileInfo info(attachment);
    if (!attachment.isEmpty() && info.isFile() && info.size() > maxfilesize) {
        // The note names no file, so the handler that its setting runs keeps it.
        form_.Filetosend->setText(info.fileName() + QStringLiteral(" (") + langtext.value(114) +
                                  QStringLiteral(", ") + QString::number(info.size()) + QStringLiteral(", ") +
                                  langtext.value(115) + QLatin1Char(' ') + QString::number(maxfilesize) +
                                  QLatin1Char(')'));
        return;
    }
    form_.setbuttons();
    setlstdata();
}

void Composer::SelFiletoSendClick()
{
    if (!form_.OpenDialog1->Execute())
        return;
    form_.Filetosend->setText(form_.OpenDialog1->FileName);
    form_.setbuttons();
    setlstdata();
}

void Composer::DelFilebtnClick()
{
    clearattachment(form_.Filetosend);
    if (ContactItem *c = form_.selectedcontact())
        c->setfield(ContactItem::draftfile, QByteArray());
}

void Composer::ApplicationProperties1DropFiles(const QStringList &files)
{
    if (files.isEmpty() || !form_.selectedcontact())
        return;
    // The composer lies at the bottom of the window: any point at or below its
    // upper edge, within its width, counts as lying on it.
    const QPoint p = form_.Panel2->mapFromGlobal(QCursor::pos());
    if (p.y() < 0 || p.x() < 0 || p.x() >= form_.Panel2->width())
        return;
    form_.Filetosend->setText(files.first());
}

void Composer::FormKeyDown(quint16 &Key, Qt::KeyboardModifiers Shift)
{
    if (Key != 13 || !(Shift & Qt::ControlModifier) || !form_.selectedcontact() ||
        !form_.Sendbtn->isEnabled())
        return;
    form_.Sendbtn->click();
    // The key sent the message; it must not also break the line in the emptied memo.
    Key = 0;
}

void Composer::SendbtnClick()
{
    const ContactItem *selected = form_.selectedcontact();
    if (!selected || !loggedin)
        return;
    const QByteArray userid = selected->field(ContactItem::userid);
    // Disabling the controls moves the keyboard focus away from the memo (or
    // wherever it was); it goes back there when they are enabled again.
    form_.holdfocus();
    bool sent = false;
    {
        // Raised before the first pass of the event loop: no poll may remove
        // or refill anything while the message is on its way.
        BusyGuard guard;
        struct Cleanup {
            QTreeWidget *list;
            ~Cleanup() { list->setEnabled(true); }
        } cleanup{form_.ListView1};
        form_.Sendbtn->setEnabled(false);
        form_.SelFiletoSend->setEnabled(false);
        form_.DelFilebtn->setEnabled(false);
        form_.ListView1->setEnabled(false);
        // The connection is made while the message is saved.
        prepareconnection();
        QCoreApplication::processEvents();
        form_.disbuttons();
        sent = sendcomposed(userid);
    }
    form_.setbuttons();
    if (!sent) {
        QMessageBox box(QMessageBox::Warning, langtext.value(84), langtext.value(126), QMessageBox::Ok,
                        &form_);
        execmodal(&box);
    }
}

bool Composer::sendcomposed(const QByteArray &userid)
{
    const qint32 n = savemsg(userid, form_.MsgTxt->toPlainText().toUtf8(), form_.Filetosend->text());
    if (n < 0)
        return false;
    const QString uploadcopy = sendfile;
    qint64 r = 2;
    try {
        r = msgsend(OwnID, OwnPWD, userid, uploadcopy);
    } catch (const std::exception &e) {
        qCWarning(lckept, "Send: the upload failed: %s", e.what());
        form_.Sendbtn->setEnabled(true);
        form_.SelFiletoSend->setEnabled(true);
        form_.DelFilebtn->setEnabled(true);
    }
    if (r != 0) {
        // An undelivered message must not stand in the conversation as sent;
        // the composer keeps it for another try.
        securedelete(msgfilepath(userid, n), nullptr, false);
        securedelete(uploadcopy, nullptr, false);
        return false;
    }
    clearattachment(form_.Filetosend);
    form_.MsgTxt->clear();
    // The upload let the events run: look the contact up again.
    if (ContactItem *c = form_.contactbyid(userid)) {
        c->setfield(ContactItem::draftfile, QByteArray());
        c->setfield(ContactItem::drafttext, QByteArray());
    }
    const ContactItem *open = form_.selectedcontact();
    if (!archivemode && open && open->field(ContactItem::userid) == userid) {
        form_.view()->addeintrag(QString::fromUtf8(userid), n, false, false, true, true);
        // The view's content grows to hold the new entry before it is scrolled to.
        form_.view()->ScrollBox1->fitcontent();
        form_.view()->ScrollBox1->setposition(form_.view()->getbottom());
    }
    return true;
}

void Composer::emptycomposer(bool all)
{
    form_.Filetosend->clear();
    if (all) {
        QPalette pal = form_.Filetosend->palette();
        pal.setColor(QPalette::Text, Qt::black);
        form_.Filetosend->setPalette(pal);
    }
    form_.MsgTxt->clear();
    if (all)
        cursendpwd.clear();
}

void Composer::loaddraft(const ContactItem &contact)
{
    form_.MsgTxt->setPlainText(QString::fromUtf8(base64decode(contact.field(ContactItem::drafttext))));
    form_.Filetosend->setText(QString::fromUtf8(contact.field(ContactItem::draftfile)));
    cursendpwd = QString::fromUtf8(contact.field(ContactItem::sendpwd));
    form_.getpwd2->setIcon(form_.ImageList3.icon(cursendpwd.isEmpty() ? 5 : 4));
}
