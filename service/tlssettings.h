#pragma once

#include <QSslConfiguration>

// The TLS settings of every request to the chat service: the peer's certificate
// chain and host name are always verified against the system's certificates
// plus those of `cafile`, with TLS 1.2 or newer. There is deliberately no way
// to switch verification off.
QSslConfiguration servicesslconfiguration();
