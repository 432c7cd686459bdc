// The main window's side of its dialogs and entries: the operations they ask
// of it (mainwindowlinks.h).

#include "mainwindow.h"
#include "filedialog.h"
#include "modal.h"
#include "windowinstances.h"

#include <QMenu>
#include <QToolButton>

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
    if (!SaveDialog1->Execute())
        return false;
    file = SaveDialog1->FileName;
    return true;
}

void TForm1::recolorentries(quint32 oldcolor, quint32 newcolor)
{
    ::recolorentries(view_->ScrollBox1, oldcolor, newcolor);
}
