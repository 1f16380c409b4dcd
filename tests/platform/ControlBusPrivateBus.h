#pragma once
// A private message bus for one test: its own dbus-daemon on a socket in a temporary folder that
// any user may reach (so a caller of another user id can connect and be refused by the agent),
// stopped when the object goes away.
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/stat.h>

class PrivateBus {
public:
    PrivateBus()
    {
        ::chmod(QFile::encodeName(fDir.path()).constData(), 0755);
        const QString config = fDir.path() + QStringLiteral("/bus.conf");
        const QString socket = fDir.path() + QStringLiteral("/bus");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n"
                                  "  <type>session</type>\n"
                                  "  <listen>unix:path=%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow user=\"*\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                  "    <allow eavesdrop=\"true\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(socket)
                       .toUtf8());
        file.close();
        fDaemon.setProgram(QStringLiteral("dbus-daemon"));
        fDaemon.setArguments(
            {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        fDaemon.start();
        if (!fDaemon.waitForStarted(5000))
            return;
        while (!fDaemon.canReadLine() && fDaemon.waitForReadyRead(5000)) { }
        fAddress = QString::fromUtf8(fDaemon.readLine()).trimmed();
        ::chmod(QFile::encodeName(socket).constData(), 0777);
    }

    ~PrivateBus()
    {
        for (const QString& name : fConnectionNames)
            QDBusConnection::disconnectFromBus(name);
        fDaemon.kill();
        fDaemon.waitForFinished(5000);
    }

    bool isRunning() const { return !fAddress.isEmpty(); }
    QString address() const { return fAddress; }

    // A new connection of this process to the private bus, with its own unique name.
    QDBusConnection connect()
    {
        const QString name = QStringLiteral("private-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        fConnectionNames.append(name);
        return QDBusConnection::connectToBus(fAddress, name);
    }

    // Closes a connection made by connect(); it really leaves the bus once no QDBusConnection
    // object refers to it any more.
    void disconnect(const QString& connectionName)
    {
        fConnectionNames.removeAll(connectionName);
        QDBusConnection::disconnectFromBus(connectionName);
    }

private:
    QTemporaryDir fDir;
    QProcess fDaemon;
    QString fAddress;
    QStringList fConnectionNames;
};
