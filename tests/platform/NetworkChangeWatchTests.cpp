#include "platform/NetworkChangeWatch.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// Sets or clears IFF_UP of the loopback interface of this process's network namespace.
bool setLoopbackUp(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = short(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

// The checks run in a child of its own network namespace, whose loopback it may switch; the
// child's exit status names the first check that failed (77: no namespace on this machine).
int watchInOwnNamespace()
{
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return 77;
    NetworkChangeWatch watch;
    if (!watch.changedSinceLastCheck())
        return 1; // the first question must read the list
    if (watch.changedSinceLastCheck())
        return 2; // nothing changed since
    if (!setLoopbackUp(true))
        return 77;
    if (!watch.changedSinceLastCheck())
        return 3; // the link change was announced before the ioctl returned
    if (watch.changedSinceLastCheck())
        return 4; // one change, one answer
    if (!setLoopbackUp(false))
        return 77;
    if (!watch.changedSinceLastCheck())
        return 5; // the addresses of lo went with it
    return 0;
}

} // namespace

TEST(NetworkChangeWatch, AnswersTrueOnlyAfterTheKernelAnnouncedAChange)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(watchInOwnNamespace());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no user and network namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
}
