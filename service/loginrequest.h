#pragma once

#include <QtGlobal>

// Logs the own account in: 0 when the service answers with the MD5 hex of
// `OwnID` and "|", else noreply, noconnection or notauthorised. Sets
// `loggedin`, runs the login-retry timer exactly while logged out, writes the
// login status panel and has the login symbol redrawn.
qint64 usercheck();
