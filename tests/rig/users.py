"""Who runs a program of the rig.

Run as root, the rig plays several people: "root"; "agent" and "user", the ordinary user nobody
(group nogroup, no further groups) the desktop agent runs as; "admin", nobody in the admin group
sudo. Run as an ordinary user, every one of them is the caller."""
import grp
import os
import pwd

PEOPLE = ("root", "agent", "user", "admin")


class Users:
    def __init__(self):
        self.as_root = os.geteuid() == 0
        self.agent = pwd.getpwnam("nobody") if self.as_root else pwd.getpwuid(os.getuid())

    def command(self, who, argv):
        """argv run as who; setpriv changes the identity and executes the program in the same
        process, so the process id is the program's."""
        if who not in PEOPLE:
            raise ValueError("unknown person %r (one of %s)" % (who, ", ".join(PEOPLE)))
        if not self.as_root or who == "root":
            return list(argv)
        groups = ["--groups=%d" % grp.getgrnam("sudo").gr_gid] if who == "admin" else ["--clear-groups"]
        identity = ["--reuid=%d" % self.agent.pw_uid, "--regid=%d" % self.agent.pw_gid]
        return ["setpriv"] + identity + groups + ["--"] + list(argv)

    def give_to_agent(self, path):
        """The agent's user owns path (a no-op as an ordinary user, who owns it already)."""
        if self.as_root:
            os.chown(path, self.agent.pw_uid, self.agent.pw_gid)
