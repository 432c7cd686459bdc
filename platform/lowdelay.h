#pragma once

#include <QtGlobal>

// Turns Nagle's algorithm off on every TCP connection of this process whose
// peer port is peerport.
//
// Qt's HTTP client leaves it on and gives no access to its sockets. With it on,
// a request body whose last part is smaller than one segment waits for the
// server's delayed acknowledgement (40 ms on Linux) before it is sent.
void setlowdelay(quint16 peerport);
