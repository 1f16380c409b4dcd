// A desktop notification service for tests: owns org.freedesktop.Notifications on the session
// bus and appends one JSON line per Notify call to the file named on its command line. Writing
// the line "invoke ID" to its standard input sends ActionInvoked(ID, "default"), as a click does.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

class Recorder : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Recorder(QString path) : fPath(std::move(path)) { }

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& /*hints*/, int timeout)
    {
        const uint id = ++fLastId;
        QFile file(fPath);
        if (file.open(QIODevice::Append)) {
            const QJsonObject line{{"id", int(id)}, {"app", appName}, {"replaces", int(replacesId)}, {"icon", icon},
                {"summary", summary}, {"body", body}, {"actions", QJsonValue::fromVariant(actions)},
                {"timeout", timeout}};
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
        return id;
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    Q_SCRIPTABLE void CloseNotification(uint) { }
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& spec)
    {
        vendor = QStringLiteral("Corvane tests");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("notifications-recorder");
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action);

private:
    QString fPath;
    uint fLastId = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: notifications_recorder FILE\n");
        return 2;
    }
    Recorder recorder(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notifications_recorder: cannot serve the session bus\n");
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        buffer[n] = '\0';
        uint id = 0;
        if (std::sscanf(buffer, "invoke %u", &id) == 1)
            emit recorder.ActionInvoked(id, QStringLiteral("default"));
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notifications_recorder.moc"
