// The main window's side of its dialogs, entries and conversation view: the
// operations they ask of it (mainwindowlinks.h, ConversationHost).

#include "mainwindow.h"

#include "busyguard.h"
#include "finally.h"
#include "filedialog.h"
#include "modal.h"
#include "windowinstances.h"

#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

// Carries out what the dialogs, message entries and conversation view ask of the main window, each
// operation acting on one of its widgets or image lists. The search is the one with ordering: it
// disables its own field while the view searches, then restores it on the way out.
void TForm1::Settings1Click()
{
    Settings2 = new TSettings2(this);
    execmodal(Settings2);
}

void TForm1::setsendpwdicon(bool set)
{
    getpwd2->setIcon(ImageList3.icon(set ? 4 : 5));
}

QList<QAction *> TForm1::entrymenuactions() const
{
    return eintragmenu1->actions();
}

bool TForm1::choosesavefile(QString &file)
{
    SaveDialog1->FileName = file;
    // A cancelled dialog returns false and leaves file holding the name it was given.
    if (!SaveDialog1->Execute())
        return false;
    file = SaveDialog1->FileName;
    return true;
}

void TForm1::recolorentries(quint32 oldcolor, quint32 newcolor)
{
    ::recolorentries(view_->ScrollBox1, oldcolor, newcolor);
}

void TForm1::Search1Click()
{
    // An empty search field starts no search and disables nothing.
    if (Searchtxt->text().isEmpty())
        return;
    BusyGuard guard;
    Searchtxt->setEnabled(false);
    // Re-enables the field on every way out of this function, an exception from the view's search
    // included.
    Finally enable([this] { Searchtxt->setEnabled(true); });
    view_->Search1Click(Searchtxt->text());
}

void TForm1::setcontactlistenabled(bool enabled)
{
    ListView1->setEnabled(enabled);
}

void TForm1::setarchiveswitch(int symbol)
{
    // A negative symbol clears the button's icon rather than indexing the image list.
    SpeedButton2->setIcon(symbol < 0 ? QIcon() : ImageList4.icon(symbol));
}
