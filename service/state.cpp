#include "state.h"

const QByteArray marker = QByteArrayLiteral("!!!---+++===___!");
const QByteArray usersection = QByteArrayLiteral("[User]");
const QString archivname = QStringLiteral("archiv");
const QString indexname = QStringLiteral("index.txt");
const qint32 maxfilesize = 50000000;
QString deflangtext;
QByteArray keyphrase;
QByteArray token;
QByteArray baseurl;
QString cafile;
int requesttimeout = 30;

QString msgdir = QStringLiteral("msg");
QString tempdir = QStringLiteral("msg/temp");
QString userini;
QString ownini;
QString progini;
QString progname;
QByteArray progversion;
QByteArray setupurl;
QString sendfile;

QByteArray OwnID;
QByteArray OwnEmail;
QByteArray OwnPWD;
bool loggedin = false;
QByteArray langcode;
QByteArray removeduser;
bool updating = false;
int busy = 0;
bool firstlogin = true;

QStringList msglist;
bool archivemode = false;
QString cursendpwd;
qint32 searchpos = 0;
bool loadingmore = false;
qint32 lastscrollpos = 0;

QStringList langtext;

qint32 Playvolume = 100;
bool SaveownPWD = true;
bool playVoicemsginchat = false;
bool PWDatEntry = true;
bool PlaySND = true;
QByteArray Microname;
qint32 Micronummer = -1;
quint32 NewColor = 0xA0E2A0;

bool recording = false;
qint32 recplayerindex = 0;
qint32 recoutputindex = 0;
qint32 recinputindex = 0;
QByteArray recfile;
qint64 recstart = 0;
bool soundloaded = false;

MainWindowLink *Form1link = nullptr;
