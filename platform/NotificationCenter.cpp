#include "platform/NotificationCenter.h"

#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(
    const QString& name, const void* objectFilter, Handler handler)
{
    std::lock_guard lock(fObserversLock);
    auto observer = std::make_shared<Observer>(Observer{fNextId++, name, objectFilter, std::move(handler)});
    fObservers.push_back(observer);
    return observer->id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    std::lock_guard lock(fObserversLock);
    auto it = std::find_if(fObservers.begin(), fObservers.end(), [id](const auto& o) { return o->id == id; });
    if (it != fObservers.end()) {
        (*it)->removed = true;
        fObservers.erase(it);
    }
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(fObserversLock);
        for (const auto& o : fObservers)
            if (o->name == name && (!o->objectFilter || o->objectFilter == object))
                targets.push_back(o);
    }
    const Notification note{name, object, userInfo};
    for (const auto& o : targets) {
        bool removed;
        {
            std::lock_guard lock(fObserversLock);
            removed = o->removed;
        }
        if (!removed)
            o->handler(note);
    }
}
