#include "tlssettings.h"

#include "state.h"

#include <QSslCertificate>

QSslConfiguration servicesslconfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    if (!cafile.isEmpty())
        cas += QSslCertificate::fromPath(cafile, QSsl::Pem);
    conf.setCaCertificates(cas);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    return conf;
}
