#pragma once
// One entry of the device registry: a class name (with the classes it conforms to), a dictionary
// of properties, a parent and children. Property values are QVariant: numbers, strings, booleans,
// QByteArray for data, QVariantMap for dictionaries, QVariantList for arrays.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

class RegistryEntry;
using RegistryEntryPtr = std::shared_ptr<const RegistryEntry>;

class RegistryEntry {
public:
    virtual ~RegistryEntry() = default;

    virtual QString className() const = 0;
    // The class and every class it derives from, most derived first.
    virtual QStringList classChain() const = 0;
    bool conformsTo(const QString& className) const { return classChain().contains(className); }

    virtual std::optional<QVariant> property(const QString& key) const = 0;
    virtual QVariantMap properties() const = 0;
    virtual RegistryEntryPtr parent() const = 0;
    virtual std::vector<RegistryEntryPtr> children() const = 0;

    // The property on this entry or, failing that, the nearest parent that has it.
    std::optional<QVariant> searchProperty(const QString& key) const;
};
