/*
 * Finds the machine's console user. instance() returns a test's override when one is stored, else
 * a logind backend built on first use; LogindConsoleUser::current() takes the uid of seat0's
 * active session and looks it up in the user database.
 */
#include "platform/ConsoleUser.h"

#include <QFile>

#include <atomic>
#include <cstdlib>
#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <vector>

namespace {
// Atomic so setInstance() on one thread and instance() on another do not race.
std::atomic<const ConsoleUser*> gConsoleUserOverride{nullptr};
}

const ConsoleUser& ConsoleUser::instance()
{
    static const LogindConsoleUser logind;
    const ConsoleUser* override = gConsoleUserOverride.load();
    return override ? *override : logind;
}

void ConsoleUser::setInstance(const ConsoleUser* user)
{
    gConsoleUserOverride.store(user);
}

std::optional<ConsoleUserInfo> LogindConsoleUser::current() const
{
    uid_t uid = 0;
    char* session = nullptr;
    // Only the uid is used, so the session string is freed at once; no active session yields none.
    if (sd_seat_get_active("seat0", &session, &uid) < 0)
        return std::nullopt;
    std::free(session);

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, so 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A lookup error and a uid with no entry (result left null) both yield none.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return std::nullopt;
    return ConsoleUserInfo{
        uid, entry.pw_gid, QString::fromLocal8Bit(entry.pw_name), QFile::decodeName(entry.pw_dir ? entry.pw_dir : "")};
}
