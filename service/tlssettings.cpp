#include "tlssettings.h"

#include "state.h"

#include <QSslCertificate>

QSslConfiguration servicesslconfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Reading the system's certificates takes a noticeable time; they are read
    // once per run.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> cas = system;
    if (!cafile.isEmpty())
        cas += QSslCertificate::fromPath(cafile, QSsl::Pem);
    conf.setCaCertificates(cas);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    return conf;
}
