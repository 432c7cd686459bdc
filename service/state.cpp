/*
 * Defines the program's fixed names and every mutable state variable, and resets the variables to
 * their starting values. The variables come from one X-macro list that is expanded twice: once
 * into definitions and once into assignments inside resetprogramstate. Because of this, start and
 * reset always use the same value. Each variable takes its type from its declaration in state.h
 * through decltype, so the list carries only names and values.
 */
#include "state.h"

// These constants are const and kept outside the list, so resetprogramstate never touches them.
const QByteArray marker = QByteArrayLiteral("!!!---+++===___!");
// The section header text as it stands in an INI file, brackets included.
const QByteArray usersection = QByteArrayLiteral("[User]");
const QString archivname = QStringLiteral("archiv");
const QString indexname = QStringLiteral("index.txt");
// A qint32, so this value fits well below the type's limit of about 2.1 billion.
const qint32 maxfilesize = 50000000;

// Every variable of the program state with its initial value, written once:
// the definitions below and resetprogramstate() both take the value from
// here, so a variable defined in this list cannot be left out of the reset.
// An empty value stands for the type's empty or zero value.
#define VARNHOLM_PROGRAM_STATE(X)                                                                            \
    X(deflangtext, )                                                                                         \
    X(keyphrase, )                                                                                           \
    X(token, )                                                                                               \
    X(baseurl, )                                                                                             \
    X(cafile, )                                                                                              \
    X(requesttimeout, 30)                                                                                    \
                                                                                                             \
    X(msgdir, QStringLiteral("msg"))                                                                         \
    X(tempdir, QStringLiteral("msg/temp"))                                                                   \
    X(userini, )                                                                                             \
    X(ownini, )                                                                                              \
    X(progini, )                                                                                             \
    X(progname, )                                                                                            \
    X(progversion, )                                                                                         \
    X(setupurl, )                                                                                            \
    X(sendfile, )                                                                                            \
                                                                                                             \
    X(OwnID, )                                                                                               \
    X(OwnEmail, )                                                                                            \
    X(OwnPWD, )                                                                                              \
    X(loggedin, false)                                                                                       \
    X(langcode, )                                                                                            \
    X(removeduser, )                                                                                         \
    X(updating, false)                                                                                       \
    X(busy, 0)                                                                                               \
    X(stopping, false)                                                                                       \
    X(firstlogin, true)                                                                                      \
                                                                                                             \
    X(msglist, )                                                                                             \
    X(archivemode, false)                                                                                    \
    X(cursendpwd, )                                                                                          \
    X(searchpos, 0)                                                                                          \
    X(loadingmore, false)                                                                                    \
    X(lastscrollpos, 0)                                                                                      \
                                                                                                             \
    X(langtext, )                                                                                            \
                                                                                                             \
    X(Playvolume, 100)                                                                                       \
    X(SaveownPWD, true)                                                                                      \
    X(playVoicemsginchat, false)                                                                             \
    X(PWDatEntry, true)                                                                                      \
    X(PlaySND, true)                                                                                         \
    X(Microname, )                                                                                           \
    X(Micronummer, -1)                                                                                       \
    X(NewColor, 0xA0E2A0)                                                                                    \
                                                                                                             \
    X(recording, false)                                                                                      \
    X(recplayerindex, 0)                                                                                     \
    X(recoutputindex, 0)                                                                                     \
    X(recinputindex, 0)                                                                                      \
    X(recfile, )                                                                                             \
    X(recstart, 0)                                                                                           \
    X(soundloaded, false)                                                                                    \
                                                                                                             \
    X(Form1link, nullptr)

// Brace initialisation: an empty value gives value-initialisation, that is an empty string, zero,
// false or nullptr, and a value that would narrow on conversion to the declared type is rejected
// at compile time. decltype(name) needs the declaration from state.h to be visible here, so a
// listed name without one does not compile.
#define VARNHOLM_DEFINE(name, ...) decltype(name) name{__VA_ARGS__};
// Runs at static initialisation, in list order within this file. msgdir starts as "msg" and
// tempdir as "msg/temp"; both are relative paths, so QDir resolves them against the working
// directory when they are used.
VARNHOLM_PROGRAM_STATE(VARNHOLM_DEFINE)
#undef VARNHOLM_DEFINE

void resetprogramstate()
{
// Each variable is assigned a fresh temporary of its type built from the same value, which
// replaces whatever it held. After a reset, busy is 0, stopping is false, Form1link is nullptr,
// and token, keyphrase and baseurl are empty rather than the service defaults.
#define VARNHOLM_RESET(name, ...) name = decltype(name){__VA_ARGS__};
    // requesttimeout returns to 30, the same as defaulttimeout in servicesettings.cpp. The other
    // service settings stay empty until defaultservicesettings or loadservicesettings runs.
    VARNHOLM_PROGRAM_STATE(VARNHOLM_RESET)
#undef VARNHOLM_RESET
}
