#include "platform/FakeRegistry.h"

#include "util/PropertyList.h"

namespace {

using Nodes = std::vector<FakeRegistry::Node>;

class FakeEntry : public RegistryEntry {
public:
    FakeEntry(std::shared_ptr<const Nodes> nodes, int index) : fNodes(std::move(nodes)), fIndex(index) { }

    QString className() const override { return node().classChain.first(); }
    QStringList classChain() const override { return node().classChain; }
    std::optional<QVariant> property(const QString& key) const override
    {
        const auto it = node().properties.constFind(key);
        if (it == node().properties.constEnd())
            return std::nullopt;
        return *it;
    }
    QVariantMap properties() const override { return node().properties; }
    RegistryEntryPtr parent() const override
    {
        return node().parent < 0 ? nullptr : std::make_shared<FakeEntry>(fNodes, node().parent);
    }
    std::vector<RegistryEntryPtr> children() const override
    {
        std::vector<RegistryEntryPtr> result;
        for (int child : node().children)
            result.push_back(std::make_shared<FakeEntry>(fNodes, child));
        return result;
    }

private:
    const FakeRegistry::Node& node() const { return (*fNodes)[size_t(fIndex)]; }

    std::shared_ptr<const Nodes> fNodes;
    int fIndex;
};

bool addEntries(const QVariant& list, int parent, Nodes& nodes, const QString& where, QString* error)
{
    if (list.typeId() != QMetaType::QVariantList) {
        if (error)
            *error = where + QStringLiteral(": expected an array of entries");
        return false;
    }
    const QVariantList entries = list.toList();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString here = where + QStringLiteral("[%1]").arg(i);
        if (entries[i].typeId() != QMetaType::QVariantMap) {
            if (error)
                *error = here + QStringLiteral(": an entry must be a dictionary");
            return false;
        }
        const QVariantMap entry = entries[i].toMap();
        const QString className = entry.value(QStringLiteral("Class")).toString();
        if (className.isEmpty()) {
            if (error)
                *error = here + QStringLiteral(": entry without \"Class\"");
            return false;
        }
        FakeRegistry::Node node;
        node.classChain << className << entry.value(QStringLiteral("Superclasses")).toStringList();
        node.properties = entry.value(QStringLiteral("Properties")).toMap();
        node.parent = parent;
        const int index = int(nodes.size());
        nodes.push_back(node);
        if (parent >= 0)
            nodes[size_t(parent)].children.push_back(index);
        if (entry.contains(QStringLiteral("Children")) &&
            !addEntries(
                entry.value(QStringLiteral("Children")), index, nodes, here + QStringLiteral(".Children"), error))
            return false;
    }
    return true;
}

} // namespace

std::shared_ptr<FakeRegistry> FakeRegistry::fromFile(const QString& path, QString* error)
{
    QString readError;
    const std::optional<QVariant> fixture = PropertyList::read(path, &readError);
    if (!fixture) {
        if (error)
            *error = path + QStringLiteral(": ") + readError;
        return nullptr;
    }
    return fromVariant(*fixture, error);
}

std::shared_ptr<FakeRegistry> FakeRegistry::fromVariant(const QVariant& fixture, QString* error)
{
    QVariant list = fixture;
    if (fixture.typeId() == QMetaType::QVariantMap)
        list = fixture.toMap().value(QStringLiteral("Entries"));
    auto nodes = std::make_shared<Nodes>();
    if (!addEntries(list, -1, *nodes, QStringLiteral("Entries"), error))
        return nullptr;
    std::shared_ptr<FakeRegistry> registry(new FakeRegistry);
    registry->fNodes = std::move(nodes);
    return registry;
}

RegistryEntryPtr FakeRegistry::entryForBSDName(const QString& bsdName) const
{
    for (size_t i = 0; i < fNodes->size(); ++i) {
        const QVariant name = (*fNodes)[i].properties.value(QStringLiteral("BSD Name"));
        if (name.typeId() == QMetaType::QString && name.toString() == bsdName)
            return std::make_shared<FakeEntry>(fNodes, int(i));
    }
    return nullptr;
}

std::vector<RegistryEntryPtr> FakeRegistry::entriesMatchingClass(const QString& className) const
{
    std::vector<RegistryEntryPtr> result;
    for (size_t i = 0; i < fNodes->size(); ++i) {
        if ((*fNodes)[i].classChain.contains(className))
            result.push_back(std::make_shared<FakeEntry>(fNodes, int(i)));
    }
    return result;
}
