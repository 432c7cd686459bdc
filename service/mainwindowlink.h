#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

class QNetworkCookieJar;

// A progress bar of the main window, as the file and transfer operations drive it.
class ProgressBar {
public:
    virtual ~ProgressBar() = default;
    virtual double minimum() const = 0;
    virtual void setMinimum(double value) = 0;
    virtual double maximum() const = 0;
    virtual void setMaximum(double value) = 0;
    virtual double position() const = 0;
    virtual void setPosition(double value) = 0;
};

// One message entry of the conversation view, as the attachment extraction reads it.
class EntryLink {
public:
    virtual ~EntryLink() = default;
    virtual QString msgfile() const = 0; // full path of the entry's message file
    virtual QString anhang() const = 0;  // the attachment name on its button
    virtual QString msgpwd() const = 0;  // the password the user entered, or empty
};

// Everything the service library may ask of the main window. The main window
// implements it; the service tests use a small fake.
class MainWindowLink {
public:
    virtual ~MainWindowLink() = default;

    // The selected contact's chat password; false when no contact is selected.
    virtual bool selectedchatpwd(QString &pwd) const = 0;
    // User ID of the first contact whose ID has this MD5 hex, or empty.
    virtual QByteArray contactidforhash(const QByteArray &md5hex) const = 0;

    // Status bar: panel 2 is the login panel, panel 3 the deletion panel; the
    // panel is sized to its text.
    virtual void setstatuspanel(int panel, const QString &text) = 0;
    // Redraws the login symbol and the own ID.
    virtual void redrawlogin() = 0;
    virtual ProgressBar *ECProgressBar1() = 0;

    // The login-retry timer (Timer1).
    virtual void setloginretry(bool enabled) = 0;
    // After a setup program was launched: stops Timer4, Timer3, Timer2, Timer1 in
    // that order, opens the setup program and starts the close timer (Timer5).
    virtual void launchupdate(const QString &setupfile) = 0;

    // Borrowed by every service request, never owned by it.
    virtual QNetworkCookieJar *cookiejar() = 0;
    virtual QSslConfiguration sslconfiguration() const = 0;
    // The transfer progress handlers.
    virtual void IdHTTP1WorkBegin(qint64 expected) = 0;
    virtual void IdHTTP1Work(qint64 count) = 0;
    virtual void IdHTTP1WorkEnd() = 0;

    // The wait window's second line, when a wait window is open.
    virtual void setwaitline(const QString &text) = 0;
};
