#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

DesktopNotifications::DesktopNotifications(const QDBusConnection& session, QString appName, QObject* parent)
    : QObject(parent), fSession(session), fAppName(std::move(appName))
{
    const QString service = QLatin1String(kService);
    fSession.connect(service, QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    fSession.connect(service, QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("NotificationClosed"),
        this, SLOT(onClosed(uint, uint)));
}

void DesktopNotifications::notify(const QString& summary, const QString& body, std::function<void()> activated)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("Notify"));
    // Body markup is optional for servers: plain text never turns into markup by accident.
    QString plainBody = body;
    plainBody.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
    const QStringList actions =
        activated ? QStringList{QStringLiteral("default"), QStringLiteral("Show")} : QStringList{};
    call.setArguments({fAppName, uint(0), QString(), summary, plainBody, actions,
        QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}}, int(-1)});
    auto* watcher = new QDBusPendingCallWatcher(fSession.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, activated = std::move(activated)] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (!reply.isError() && activated)
            fActivations.insert(reply.value(), activated);
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action)
{
    const auto it = fActivations.constFind(id);
    if (it == fActivations.constEnd() || action != QLatin1String("default"))
        return;
    const std::function<void()> activated = it.value();
    activated();
}

void DesktopNotifications::onClosed(uint id, uint /*reason*/)
{
    fActivations.remove(id);
}
