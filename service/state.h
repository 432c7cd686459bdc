#pragma once

// The program-wide variables shared by the service library and the windows.
// They are touched from the user-interface thread only. Each one is defined,
// with its initial value, in the one list of state.cpp that
// resetprogramstate() also reads.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

class MainWindowLink;

// Fixed texts and limits.
extern const QByteArray marker;      // section marker of the message file
extern const QByteArray usersection; // first line of a contact record of user.ini
extern const QString archivname;     // archive sub-folder of a contact folder
extern const QString indexname;      // counter file of a contact folder
extern const qint32 maxfilesize;     // largest attachment that may be sent
extern QString deflangtext;          // built-in English interface texts, one per line
// Settings with compiled-in defaults (see servicesettings.h).
extern QByteArray keyphrase; // 90 printable ASCII characters
extern QByteArray token;     // the service's access token, 20 letters and digits
extern QByteArray baseurl;   // the service's HTTPS address, ending in "/chat/"
extern QString cafile;       // PEM certificates trusted besides the system's
extern int requesttimeout;   // seconds without progress before a request fails

// Folders, files and the program's identity.
extern QString msgdir;
extern QString tempdir;
extern QString userini;
extern QString ownini;
extern QString progini;
extern QString progname;
extern QByteArray progversion;
extern QByteArray setupurl;
extern QString sendfile;

// Own account and login.
extern QByteArray OwnID;
extern QByteArray OwnEmail;
extern QByteArray OwnPWD;
extern bool loggedin;
extern QByteArray langcode;
extern QByteArray removeduser;
extern bool updating;
// Count of open operations that must not be interleaved with the timers' work.
// Readers test it as a flag; writers hold a BusyGuard (busyguard.h).
extern int busy;
// The program is closing: transfers that can be cut are cut, and no dialog
// waits for an answer any more (requeststop, requestframe.h).
extern bool stopping;
extern bool firstlogin;

// Open conversation.
extern QStringList msglist;
extern bool archivemode;
extern QString cursendpwd;
extern qint32 searchpos;
extern bool loadingmore;
extern qint32 lastscrollpos;

// Interface.
extern QStringList langtext;

// Settings values.
extern qint32 Playvolume;
extern bool SaveownPWD;
extern bool playVoicemsginchat;
extern bool PWDatEntry;
extern bool PlaySND;
extern QByteArray Microname;
extern qint32 Micronummer;
extern quint32 NewColor; // 0xBBGGRR

// Voice recording.
extern bool recording;
extern qint32 recplayerindex;
extern qint32 recoutputindex;
extern qint32 recinputindex;
extern QByteArray recfile;
extern qint64 recstart;
extern bool soundloaded;

// The main window as the service library sees it; set by the main window
// (or a test's fake) before any operation that needs it.
extern MainWindowLink *Form1link;

// Gives every variable above that is not a constant its initial value again,
// as the program has it before it starts: the service settings empty (until
// loadservicesettings) and no main window. Tests start from here.
void resetprogramstate();
