#include "notify/TrustAnchors.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>

#include <map>
#include <mutex>
#include <sys/stat.h>

namespace {

// What identifies the contents of a file or folder without reading it: its identity, size and
// modification time (a changed folder gets a new time when a certificate is added or removed).
QByteArray FileStamp(const QByteArray& path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return path + ":-;";
    return path + ':' + QByteArray::number(qulonglong(st.st_dev)) + '/' + QByteArray::number(qulonglong(st.st_ino)) +
        '/' + QByteArray::number(qlonglong(st.st_size)) + '/' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
        QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ';';
}

// The places the system store is read from on this platform.
QByteArray SystemStoreStamp()
{
    QByteArray stamp;
    for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR"})
        stamp += FileStamp(qgetenv(variable));
    for (const char* path : {"/etc/ssl/certs", "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs",
             "/etc/pki/tls/certs/ca-bundle.crt", "/usr/local/share/ca-certificates"})
        stamp += FileStamp(path);
    return stamp;
}

struct Cached {
    QByteArray stamp;
    QSslConfiguration configuration;
};

std::mutex gLock;
QByteArray gSystemStamp;
QList<QSslCertificate> gSystemAnchors;
std::map<QString, Cached> gConfigurations; // by extra CA file ("" for none)
int gLoadCount = 0;

} // namespace

std::optional<QSslConfiguration> TrustAnchors::configurationFor(const QString& extraCAFile, QString* error)
{
    const QByteArray systemStamp = SystemStoreStamp();
    const QByteArray stamp = systemStamp + FileStamp(QFile::encodeName(extraCAFile));
    std::lock_guard lock(gLock);
    const auto found = gConfigurations.find(extraCAFile);
    if (found != gConfigurations.end() && found->second.stamp == stamp)
        return found->second.configuration;

    if (gSystemStamp != systemStamp || gSystemAnchors.isEmpty()) {
        gSystemAnchors = QSslConfiguration::systemCaCertificates();
        gSystemStamp = systemStamp;
        gConfigurations.clear();
        ++gLoadCount;
    }
    QList<QSslCertificate> anchors = gSystemAnchors;
    if (!extraCAFile.isEmpty()) {
        const QList<QSslCertificate> extra =
            QSslCertificate::fromPath(extraCAFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        ++gLoadCount;
        if (extra.isEmpty()) {
            if (error)
                *error = QStringLiteral("No CA certificate could be read from %1").arg(extraCAFile);
            gConfigurations.erase(extraCAFile);
            return std::nullopt;
        }
        anchors += extra;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(anchors);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    gConfigurations[extraCAFile] = Cached{stamp, configuration};
    return configuration;
}

int TrustAnchors::loadCount()
{
    std::lock_guard lock(gLock);
    return gLoadCount;
}
