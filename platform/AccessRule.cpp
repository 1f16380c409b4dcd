#include "platform/AccessRule.h"

#include <QByteArray>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

// The groups of a user as the user database lists them (its primary group and every group
// naming it); none when the user is unknown.
std::optional<QList<gid_t>> groupsOfUser(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size()))
            return std::nullopt;
        groups.resize(size_t(count));
    }
    return QList<gid_t>(groups.begin(), groups.begin() + count);
}

} // namespace

AccessRule::AccessRule(uid_t agentUid, QString adminGroup, std::optional<gid_t> adminGid)
    : fAgentUid(agentUid), fAdminGroup(std::move(adminGroup)), fAdminGid(adminGid)
{
}

AccessRule AccessRule::forThisProcess()
{
    QString name = qEnvironmentVariable("CORVANE_ADMIN_GROUP").trimmed();
    if (name.isEmpty())
        name = QLatin1String(kDefaultAdminGroup);
    std::optional<gid_t> gid;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    const QByteArray encoded = name.toLocal8Bit();
    if (::getgrnam_r(encoded.constData(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        gid = found->gr_gid;
    return AccessRule(::getuid(), name, gid);
}

bool AccessRule::isAdmin(const CallerCredentials& caller) const
{
    if (!fAdminGid)
        return false;
    const std::optional<QList<gid_t>> groups = caller.groups ? caller.groups : groupsOfUser(caller.uid);
    return groups && groups->contains(*fAdminGid);
}

QString AccessRule::actRuleText() const
{
    return QStringLiteral("reading is for every local user; acting is for root, the agent's own user (id %1) "
                          "and the members of the group %2")
        .arg(fAgentUid)
        .arg(fAdminGroup);
}

QString AccessRule::refusal(const CallerCredentials& caller, CallerNeed need) const
{
    if (need == CallerNeed::Read)
        return QString();
    if (caller.uid == 0 || caller.uid == fAgentUid || isAdmin(caller))
        return QString();
    return QStringLiteral("user id %1 may read but not act: %2").arg(caller.uid).arg(actRuleText());
}
