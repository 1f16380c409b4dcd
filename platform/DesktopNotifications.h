#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus, the way every
// Linux desktop shows them: one Notify per event, with a default action that the desktop sends
// back (ActionInvoked) when the user clicks the notification.
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    // appName: the name the desktop shows as the sender.
    DesktopNotifications(const QDBusConnection& session, QString appName, QObject* parent = nullptr);

    // Sends one notification without waiting. activated runs when the user clicks it (the
    // "default" action). Nothing is shown when no notification service runs; the agent works on.
    void notify(const QString& summary, const QString& body, std::function<void()> activated = {});

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection fSession;
    QString fAppName;
    QHash<uint, std::function<void()>> fActivations;
};
