#include "platform/Registry.h"
#include "platform/SysfsRegistry.h"

#include <mutex>

namespace {
std::mutex gRegistryMutex;
std::shared_ptr<const Registry> gSharedRegistry;
} // namespace

std::optional<QVariant> RegistryEntry::searchProperty(const QString& key) const
{
    if (auto value = property(key))
        return value;
    for (RegistryEntryPtr entry = parent(); entry; entry = entry->parent()) {
        if (auto value = entry->property(key))
            return value;
    }
    return std::nullopt;
}

std::shared_ptr<const Registry> Registry::shared()
{
    std::lock_guard<std::mutex> guard(gRegistryMutex);
    if (!gSharedRegistry)
        gSharedRegistry = std::make_shared<SysfsRegistry>();
    return gSharedRegistry;
}

void Registry::setShared(std::shared_ptr<const Registry> registry)
{
    std::lock_guard<std::mutex> guard(gRegistryMutex);
    gSharedRegistry = std::move(registry);
}
