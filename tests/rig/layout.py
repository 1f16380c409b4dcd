"""The installed folders, with the owners and modes packaging/corvane.tmpfiles gives them."""
import grp
import os
import pwd

from rig.util import SOURCE, RigError

TMPFILES = os.path.join(SOURCE, "packaging", "corvane.tmpfiles")


def package_folders(tmpfiles=TMPFILES):
    """(path, mode, user, group) of every folder line ("d") of the tmpfiles configuration."""
    folders = []
    with open(tmpfiles) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if fields[0] != "d" or len(fields) < 5:
                raise RigError("%s: only folder lines are laid out here: %s" % (tmpfiles, line.strip()))
            folders.append((fields[1], int(fields[2], 8), fields[3], fields[4]))
    return folders


def _id(database, name, what):
    """The number of a user (database pwd.getpwnam) or group (grp.getgrnam)."""
    try:
        return database(name)[2]
    except KeyError:
        raise RigError("the package's folders name the %s %s, which does not exist here" % (what, name)) from None


def lay_out(root, corvane_gid):
    """Makes the package's folders under root. The package's group corvane is played by
    corvane_gid, so that a run leaves the machine's groups alone. Owners are set only as root;
    an ordinary user keeps the folders as its own, with the package's modes."""
    for path, mode, user, group in package_folders():
        folder = os.path.join(root, path.lstrip("/"))
        os.makedirs(folder, exist_ok=True)
        if os.geteuid() == 0:
            gid = corvane_gid if group == "corvane" else _id(grp.getgrnam, group, "group")
            os.chown(folder, _id(pwd.getpwnam, user, "user"), gid)
        os.chmod(folder, mode)  # after the owner: a change of owner may clear the set-group-ID bit
