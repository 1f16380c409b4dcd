#pragma once
// Named notifications with an optional sender object and a user-info dictionary. A post is
// delivered synchronously on the posting thread to every observer registered for the name whose
// object filter is empty or matches the sender.
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct Notification {
    QString name;
    const void* object = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using ObserverId = std::uint64_t;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // objectFilter nullptr: every sender.
    ObserverId addObserver(const QString& name, const void* objectFilter, Handler handler);
    // Safe during delivery: a removed observer receives nothing more, even from a post in progress.
    void removeObserver(ObserverId id);
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});

private:
    struct Observer {
        ObserverId id;
        QString name;
        const void* objectFilter;
        Handler handler;
        bool removed = false;
    };
    std::mutex fObserversLock;
    std::vector<std::shared_ptr<Observer>> fObservers;
    ObserverId fNextId = 1;
};
