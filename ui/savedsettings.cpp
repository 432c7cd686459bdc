#include "savedsettings.h"

#include "mainwindow.h"

#include "filedialog.h"
#include "fileutils.h"
#include "settingsfiles.h"
#include "state.h"
#include "textlines.h"

#include <QFileInfo>
#include <QRect>
#include <QTreeWidget>

namespace {

QString folderpart(const QString &file)
{
    return file.isEmpty() ? QString() : addbackslashw(QFileInfo(file).path());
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
