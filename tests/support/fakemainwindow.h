#pragma once

#include "mainwindowlink.h"

#include <QByteArrayList>
#include <QList>
#include <QNetworkCookieJar>
#include <QPair>
#include <QStringList>

// A progress bar that remembers every position it was given.
class FakeProgressBar : public ProgressBar {
public:
    double minimum() const override { return min; }
    void setMinimum(double v) override { min = v; }
    double maximum() const override { return max; }
    void setMaximum(double v) override { max = v; }
    double position() const override { return pos; }
    void setPosition(double v) override
    {
        pos = v;
        positions.append(v);
    }

    double min = 0, max = 100, pos = 0;
    QList<double> positions;
};

// The main window as the service tests see it: a contact list of user IDs with
// chat passwords, the status panels, the wait line and the progress bar.
class FakeMainWindow : public MainWindowLink {
public:
    FakeMainWindow();
    ~FakeMainWindow() override;

    bool selectedchatpwd(QString &pwd) const override;
    QByteArray contactidforhash(const QByteArray &md5hex) const override;
    void setstatuspanel(int panel, const QString &text) override;
    void redrawlogin() override { ++loginredraws; }
    ProgressBar *ECProgressBar1() override { return &bar; }
    void setloginretry(bool enabled) override { loginretry = enabled; }
    void launchupdate(const QString &setupfile) override { launched.append(setupfile); }
    QNetworkCookieJar *cookiejar() override { return &jar; }
    // The service's own TLS settings (taken when asked, so a test may set cafile
    // first) unless a test has put others into ssl.
    QSslConfiguration sslconfiguration() const override;
    void IdHTTP1WorkBegin(qint64 expected) override;
    void IdHTTP1Work(qint64 count) override;
    void IdHTTP1WorkEnd() override;
    void setwaitline(const QString &text) override
    {
        if (waitwindowopen)
            waitlines.append(text);
    }

    // Contacts in list order: user ID and chat password.
    QList<QPair<QByteArray, QString>> contacts;
    int selected = -1; // index into contacts, -1 for none

    QString panels[5];
    QStringList panelhistory[5];
    int loginredraws = 0;
    bool loginretry = false;
    QStringList launched;
    bool waitwindowopen = false;
    QStringList waitlines;
    FakeProgressBar bar;
    QNetworkCookieJar jar;
    QSslConfiguration ssl;
};
