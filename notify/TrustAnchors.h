#pragma once
// The certificate authorities a TLS connection to a mail server trusts: the system store, plus an
// optional PEM file of extra CA certificates given in the server settings. Reading and parsing the
// system store costs more than a whole mail delivery, so the anchors are loaded once per process
// and shared by every connection, and loaded again only when a file they come from changes.
#include <QSslConfiguration>
#include <QString>

#include <optional>

class TrustAnchors {
public:
    // The TLS configuration for a connection: the anchors, peer verification, TLS 1.2 or later.
    // None, with *error, when the extra file holds no certificate.
    static std::optional<QSslConfiguration> configurationFor(const QString& extraCAFile, QString* error);
    // How often the anchors were read from disk in this process.
    static int loadCount();
};
