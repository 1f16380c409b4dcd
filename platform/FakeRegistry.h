#pragma once
// A registry built from a property-list fixture, for tests. The fixture is a dictionary with an
// "Entries" array (or just the array) of entry dictionaries:
//   "Class"        string, the entry's class
//   "Superclasses" array of strings, the classes it derives from (most derived first); optional
//   "Properties"   dictionary of the entry's properties; optional
//   "Children"     array of entry dictionaries below this one; optional
// Entries are found by their "BSD Name" property and by class.
#include "platform/Registry.h"

class FakeRegistry : public Registry {
public:
    // None, with a message naming the problem, when the fixture cannot be read or is malformed.
    static std::shared_ptr<FakeRegistry> fromFile(const QString& path, QString* error = nullptr);
    static std::shared_ptr<FakeRegistry> fromVariant(const QVariant& fixture, QString* error = nullptr);

    RegistryEntryPtr entryForBSDName(const QString& bsdName) const override;
    std::vector<RegistryEntryPtr> entriesMatchingClass(const QString& className) const override;

    struct Node {
        QStringList classChain;
        QVariantMap properties;
        int parent = -1;
        std::vector<int> children;
    };

private:
    FakeRegistry() = default;
    std::shared_ptr<const std::vector<Node>> fNodes;
};
