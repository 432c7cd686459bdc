#include "savedsettings.h"

#include "mainwindow.h"

#include "filedialog.h"
#include "fileutils.h"
#include "firstpicture.h"
#include "settingsfiles.h"
#include "state.h"
#include "textlines.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace {

QString folderpart(const QString &file)
{
    return file.isEmpty() ? QString() : addbackslashw(QFileInfo(file).path());
}

// Where a window's frame goes so that its title bar stands on a screen: the
// frame's top-left corner moved the least that puts the title bar's whole
// height, and a square of it at its left end, on one of the screens'
// available areas. A title bar already on a screen stays where it is.
QPoint titlebaronscreen(const QRect &frame, int titlebar, const QList<QRect> &available)
{
    const int side = qMax(1, titlebar);
    QPoint best = frame.topLeft();
    int leastmove = -1;
    for (const QRect &a : available) {
        if (a.width() < side || a.height() < side)
            continue;
        const QPoint corner(std::clamp(frame.left(), a.left(), a.right() + 1 - side),
                            std::clamp(frame.top(), a.top(), a.bottom() + 1 - side));
        const int move = std::abs(corner.x() - frame.left()) + std::abs(corner.y() - frame.top());
        if (leastmove < 0 || move < leastmove) {
            best = corner;
            leastmove = move;
        }
    }
    return best;
}

void keeptitlebaronscreen(QWidget &window)
{
    // The window system's own account of the frame: the widget's copy of it
    // is renewed only when the window moves or is resized.
    const QWindow *handle = window.windowHandle();
    if (!handle)
        return;
    QList<QRect> available;
    for (const QScreen *screen : QGuiApplication::screens())
        available.append(screen->availableGeometry());
    const QRect frame = handle->frameGeometry();
    const QMargins margins = handle->frameMargins();
    const QPoint corner = titlebaronscreen(frame, margins.top(), available);
    if (corner != frame.topLeft())
        window.setGeometry(QRect(corner + QPoint(margins.left(), margins.top()), window.size()));
}

} // namespace

void SavedSettings::loadowndata()
{
    const OwnAccount account = parseowndata(readtextlines(ownini));
    OwnEmail = account.email;
    OwnID = account.id;
    OwnPWD = account.pwd;
}

void SavedSettings::saveowndata()
{
    QByteArrayList lines = readtextlines(ownini);
    setowndata(lines, {OwnID, OwnEmail, OwnPWD}, SaveownPWD);
    writetextlines(ownini, lines, true);
}

void SavedSettings::readsettings()
{
    const bool exists = QFileInfo::exists(progini);
    const QByteArrayList lines = exists ? readtextlines(progini) : QByteArrayList();
    if (exists) {
        const int top = iniint(lines, "Top", 110);
        const int left = iniint(lines, "Left", 283);
        form_.setGeometry(left, top, iniint(lines, "Width", 1102), iniint(lines, "Height", 867));
        // A file saved when Top and Left were the frame's corner puts the
        // title bar above the screen; the frame is known once the window is
        // on the screen.
        TForm1 *form = &form_;
        onfirstpicture(form, [form] { keeptitlebaronscreen(*form); });
        form_.OpenDialog1->setInitialDir(QString::fromUtf8(inivalue(lines, "Lastdir1")));
        form_.SaveDialog1->setInitialDir(QString::fromUtf8(inivalue(lines, "Lastdir2")));
        form_.ListView1->setColumnWidth(0, iniint(lines, "Col1", 150));
        form_.ListView1->setColumnWidth(1, iniint(lines, "Col2", 150));
        form_.setsplitterpos(iniint(lines, "SpPos", 360));
        NewColor = quint32(iniint(lines, "NewColor", qint32(NewColor)));
        Playvolume = iniint(lines, "Playvolume", 100);
        PWDatEntry = inibool(lines, "PWDatEntry");
        SaveownPWD = inibool(lines, "SaveownPWD");
        PlaySND = inibool(lines, "PlaySND");
        playVoicemsginchat = inibool(lines, "playVoicemsginchat");
    }
    if (Playvolume < 0 || Playvolume > 100)
        Playvolume = 100;
    Microname = inivalue(lines, "Microname");
    Micronummer = iniint(lines, "Micronummer", -1);
    form_.settingsloaded_ = true;
}

void SavedSettings::writesettings()
{
    if (Playvolume < 0 || Playvolume > 100)
        Playvolume = 100;
    auto number = [](qint64 v) { return QByteArray::number(v); };
    QByteArrayList lines;
    // The corner of the window's inside, where the restore puts it: a window
    // manager tells the frame's size only after placing the window, so a
    // frame corner saved here would come back as the inside's.
    const QRect bounds = form_.geometry();
    lines << "Top=" + number(bounds.y()) << "Left=" + number(bounds.x()) << "Width=" + number(bounds.width())
          << "Height=" + number(bounds.height())
          << "Lastdir1=" + folderpart(form_.OpenDialog1->FileName).toUtf8()
          << "Lastdir2=" + folderpart(form_.SaveDialog1->FileName).toUtf8()
          << "SpPos=" + number(form_.splitterpos()) << "Col1=" + number(form_.ListView1->columnWidth(0))
          << "Col2=" + number(form_.ListView1->columnWidth(1)) << "Playvolume=" + number(Playvolume)
          << "PWDatEntry=" + boolvalue(PWDatEntry) << "SaveownPWD=" + boolvalue(SaveownPWD)
          << "PlaySND=" + boolvalue(PlaySND) << "playVoicemsginchat=" + boolvalue(playVoicemsginchat)
          << "Microname=" + Microname << "Micronummer=" + number(Micronummer)
          << "NewColor=" + number(qint32(NewColor));
    writetextlines(progini, lines, false);
}
