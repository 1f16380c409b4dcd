#pragma once
// Who may do what with the agent, from a caller's credentials. The same rule is written in the
// system bus policy (packaging/dbus/com.corvane.monitor.conf); the agent checks it again so a
// looser bus configuration cannot widen it.
//
//   Read (status, disks, dialogs, the update window): every local user.
//   Act (pressing buttons, pushing settings, test e-mail, operations): root, the agent's own
//   user and the members of the admin group.
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// What a call needs.
enum class CallerNeed { Read, Act };

// A caller as the bus saw it: its user id and, when the bus tells them, its group ids.
struct CallerCredentials {
    uid_t uid = 0;
    std::optional<QList<gid_t>> groups;
};

class AccessRule {
public:
    // The group of administrators when the agent's settings name none.
    static constexpr const char* kDefaultAdminGroup = "sudo";

    // adminGroup: the group's name; adminGid: its id, none when the group does not exist (then
    // only root and the agent's user may act).
    AccessRule(uid_t agentUid, QString adminGroup, std::optional<gid_t> adminGid);

    // The rule of this process: its own user and the group named by CORVANE_ADMIN_GROUP (the
    // system service reads it from its settings file), else kDefaultAdminGroup, looked up now.
    static AccessRule forThisProcess();

    // Empty when the caller may do what it needs, else a refusal that names the rule. Callers
    // whose groups the bus did not tell are looked up in the user database.
    QString refusal(const CallerCredentials& caller, CallerNeed need) const;
    bool allows(const CallerCredentials& caller, CallerNeed need) const { return refusal(caller, need).isEmpty(); }

    // The rule in words, as refusals and the documentation give it.
    QString actRuleText() const;

    uid_t agentUid() const { return fAgentUid; }
    const QString& adminGroup() const { return fAdminGroup; }
    std::optional<gid_t> adminGid() const { return fAdminGid; }

private:
    bool isAdmin(const CallerCredentials& caller) const;

    uid_t fAgentUid;
    QString fAdminGroup;
    std::optional<gid_t> fAdminGid;
};
