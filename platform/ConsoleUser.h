#pragma once
// The user of the machine's console: the active session of seat0.
#include <QString>

#include <optional>
#include <sys/types.h>

struct ConsoleUserInfo {
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
    QString home; // from the user database
};

class ConsoleUser {
public:
    virtual ~ConsoleUser() = default;
    virtual std::optional<ConsoleUserInfo> current() const = 0;

    // The process-wide instance: the logind backend unless a test installed another.
    static const ConsoleUser& instance();
    static void setInstance(const ConsoleUser* user); // nullptr restores the logind backend
};

// Asks logind for the active session of seat0.
class LogindConsoleUser : public ConsoleUser {
public:
    std::optional<ConsoleUserInfo> current() const override;
};

// A console user chosen by a test.
class FakeConsoleUser : public ConsoleUser {
public:
    std::optional<ConsoleUserInfo> user;
    std::optional<ConsoleUserInfo> current() const override { return user; }
};
