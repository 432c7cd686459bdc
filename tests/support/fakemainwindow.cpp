/*
 * Registers the fake as `Form1link` on construction, and on destruction clears it only while it
 * still points here. A window built later keeps its link when an earlier one goes.
 */
#include "fakemainwindow.h"

#include "cipher.h"
#include "state.h"
#include "tlssettings.h"

FakeMainWindow::FakeMainWindow()
{
    Form1link = this;
}

FakeMainWindow::~FakeMainWindow()
{
    if (Form1link == this)
        Form1link = nullptr;
}

bool FakeMainWindow::selectedchatpwd(QString &pwd) const
{
    // An out-of-range `selected`, including -1, answers false and leaves `pwd` as it was.
    if (selected < 0 || selected >= contacts.size())
        return false;
    pwd = contacts.at(selected).second;
    return true;
}

QByteArray FakeMainWindow::contactidforhash(const QByteArray &md5) const
{
    for (const auto &c : contacts)
        if (md5hex(c.first) == md5)
            return c.first;
    return {};
}

QSslConfiguration FakeMainWindow::sslconfiguration() const
{
    return ssl.isNull() ? servicesslconfiguration() : ssl;
}

void FakeMainWindow::setstatuspanel(int panel, const QString &text)
{
    panels[panel] = text;
    panelhistory[panel].append(text);
}

void FakeMainWindow::IdHTTP1WorkBegin(qint64 expected)
{
    bar.setPosition(0);
    bar.setMaximum(double(expected));
}

void FakeMainWindow::IdHTTP1Work(qint64 count)
{
    // Counts above the maximum set by IdHTTP1WorkBegin are dropped, so the bar never passes its
    // end.
    if (double(count) <= bar.maximum())
        bar.setPosition(double(count));
}

void FakeMainWindow::IdHTTP1WorkEnd()
{
    bar.setPosition(0);
}
