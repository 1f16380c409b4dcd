#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it into a folder the way dpkg does
# (the files, then the postinst with DPKG_ROOT), checks the settings files it makes and keeps on
# upgrade, checks the units with systemd-analyze verify, and starts the system unit's command on
# a private system bus that follows the package's D-Bus policy.
#
# CORVANE_BUILD_DIR names the configured build tree (CTest sets it); the install folders are
# read from packaging/install-paths.sh there.
set -euo pipefail

readonly SKIP=77
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

paths=${CORVANE_BUILD_DIR:?}/packaging/install-paths.sh
[ -f "$paths" ] || die "$paths is missing: configure the build tree first"
# shellcheck source=/dev/null
. "$paths"

for tool in cpack dpkg-deb systemd-analyze lintian; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup installs it)"
done

work=$(mktemp -d /tmp/corvane-packaging.XXXXXX)
chmod 0755 "$work" # the unprivileged caller below reaches the bus socket in here
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

prefix=$CORVANE_PREFIX
bindir=$prefix/bin
helperdir=$prefix/libexec/corvane

# --- The package ------------------------------------------------------------------------------
cpack --config "$CORVANE_BUILD_DIR/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; die "cpack failed"; }
debs=("$work"/out/corvane-monitor_*.deb)
[ -f "${debs[0]}" ] || die "cpack made no corvane-monitor package: $(ls "$work/out")"
deb=${debs[0]}

[ "$(dpkg-deb --field "$deb" Package)" = corvane-monitor ] || fail "package name"
depends=$(dpkg-deb --field "$deb" Depends)
for needed in dbus libqt6core6 libplist; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
    sh -n "$work/control/$script" || fail "$script is not valid shell"
done
printf '%s\n' "$CORVANE_DEFAULTS_FILE" "$CORVANE_AUTOSTART_DIR/corvane-monitor.desktop" | cmp -s - "$work/control/conffiles" \
    || fail "conffiles: $(cat "$work/control/conffiles")"

# Every file is root's; these are there with these modes.
dpkg-deb --contents "$deb" >"$work/contents"
awk '$2 != "root/root" { print }' "$work/contents" | grep . && fail "files not owned by root/root"
# Settings under /var/lib belong to the installation: the postinst makes them.
awk '$6 ~ /^\.\/var\/./ { print }' "$work/contents" | grep . && fail "the package carries files under /var"
expected=(
    "-rwxr-xr-x $bindir/corvane-monitor"
    "-rwxr-xr-x $bindir/corvanectl"
    "-rwxr-xr-x $helperdir/CorvaneTool"
    "-rwxr-xr-x $helperdir/Corvane-Worker"
    "-rwxr-xr-x $helperdir/corvane-daemon-sim"
    "-rw-r--r-- $helperdir/corvane-desktop.so"
    "-rw-r--r-- $prefix/share/corvane/StatisticsServices.plist"
    "-rwxr-xr-x $helperdir/corvane-mdraidd"
    "-rw-r--r-- $CORVANE_SYSTEM_UNIT_DIR/corvane-mdraidd.service"
    "-rw-r--r-- $CORVANE_SYSTEM_UNIT_DIR/corvane-monitor.service"
    "-rw-r--r-- $CORVANE_USER_UNIT_DIR/corvane-monitor.service"
    "-rw-r--r-- $CORVANE_AUTOSTART_DIR/corvane-monitor.desktop"
    "-rw-r--r-- $CORVANE_DBUS_POLICY_DIR/com.corvane.monitor.conf"
    "-rw-r--r-- $CORVANE_TMPFILES_DIR/corvane.conf"
    "-rw-r--r-- $CORVANE_SYSUSERS_DIR/corvane.conf"
    "-rw-r--r-- $CORVANE_DEFAULTS_FILE"
    "-rw-r--r-- $prefix/share/doc/corvane-monitor/README"
    "-rw-r--r-- $prefix/share/doc/corvane-monitor/copyright"
    "-rw-r--r-- $prefix/share/doc/corvane-monitor/changelog.gz"
    "-rw-r--r-- $prefix/share/doc/corvane-monitor/examples/EmailPreferences.plist"
    "-rw-r--r-- $prefix/share/man/man1/corvanectl.1.gz"
    "-rw-r--r-- $prefix/share/man/man8/corvane-monitor.8.gz"
    "-rw-r--r-- $prefix/share/man/man1/CorvaneTool.1.gz"
    "-rw-r--r-- $prefix/share/man/man1/corvane-daemon-sim.1.gz"
    "-rw-r--r-- $prefix/share/man/man8/corvane-mdraidd.8.gz"
    "-rw-r--r-- $prefix/share/bash-completion/completions/corvanectl"
    "-rw-r--r-- $prefix/share/doc/corvane-monitor/examples/Metrics.plist.example"
    "-rw-r--r-- $prefix/share/doc/corvane-monitor/examples/corvane.rules.yml"
    "-rw-r--r-- $prefix/share/corvane/help/index.html"
)
for entry in "${expected[@]}"; do
    mode=${entry%% *} path=${entry#* }
    awk -v m="$mode" -v p=".$path" '$1 == m && $6 == p { found = 1 } END { exit !found }' "$work/contents" \
        || fail "the package lacks $mode $path"
done
[ "$failures" -eq 0 ] && pass "package contents, owners, modes, conffiles, scripts"

# --- lintian ------------------------------------------------------------------------------------
# The package is built for the prefix /usr (the build's default); any error or warning fails.
[ "$prefix" = /usr ] || fail "the build tree is configured for the prefix $prefix; the package is made for /usr (the default)"
# (Its note about running as root goes to standard error and is no finding.) A sanitizer build
# is not what ships: its instrumented programs are not judged.
if grep -q __asan_init "$CORVANE_BUILD_DIR/bin/corvanectl"; then
    echo "lintian skipped: the programs of this build are instrumented by a sanitizer"
elif ! lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$work/lintian.log" 2>"$work/lintian.err" \
    || [ -s "$work/lintian.log" ]; then
    fail "lintian: $(cat "$work/lintian.log" "$work/lintian.err")"
else
    pass "lintian: no error, no warning"
fi

# The manual pages and the completion are real: every page renders without a complaint, and
# the completion script parses.
for page in man1/corvanectl.1 man8/corvane-monitor.8 man1/CorvaneTool.1 man1/corvane-daemon-sim.1 man8/corvane-mdraidd.8; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ".$prefix/share/man/$page.gz" | gzip -dc >"$work/page" \
        || { fail "cannot read $page"; continue; }
    messages=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$work/page" 2>&1)
    [ -z "$messages" ] || fail "$page: $messages"
    grep -q '^\.SH "\{0,1\}EXIT STATUS\|^\.SH "\{0,1\}EXIT' "$work/page" || fail "$page has no EXIT STATUS section"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ".$prefix/share/bash-completion/completions/corvanectl" | bash -n \
    || fail "the bash completion does not parse"
[ "$failures" -eq 0 ] && pass "manual pages and completion"

# --- Installing into a folder ------------------------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the package into a folder sets owners and needs root" >&2
    [ "$failures" -eq 0 ] || exit 1
    exit "$SKIP"
fi

root=$work/root
mkdir -p "$root/etc" "$root/var/lib/systemd"
cp /etc/passwd /etc/group "$root/etc/"
# The units the package's units refer to (targets, dbus.socket) come with the system.
mkdir -p "$root/usr/lib/systemd/system" "$root/usr/lib/systemd/user"
cp -r /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
cp -r /usr/lib/systemd/user/. "$root/usr/lib/systemd/user/"
dpkg-deb --extract "$deb" "$root"
DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=corvane-monitor DPKG_MAINTSCRIPT_NAME=postinst \
    "$work/control/postinst" configure >"$work/postinst.log" 2>&1 \
    || { cat "$work/postinst.log" >&2; die "postinst configure failed"; }
corvane_gid=$(awk -F: '$1 == "corvane" { print $3 }' "$root/etc/group")
[ -n "$corvane_gid" ] || fail "postinst made no corvane group"
grep -q '^corvane:' /etc/group && fail "postinst changed the real /etc/group"

check_owner_mode() { # path owner group mode [type]; the group corvane exists only in the folder
    local got gid=0
    [ "$3" = corvane ] && gid=$corvane_gid
    got=$(stat -c '%u %g %a %F' "$root$1" 2>/dev/null) || { fail "$1 is missing"; return; }
    [ "$got" = "0 $gid $4 ${5:-directory}" ] || fail "$1: $got, not $2:$3 ($gid) $4 ${5:-directory}"
}
check_owner_mode /var/lib/corvane root root 755
check_owner_mode /var/lib/corvane/defaults root root 755
check_owner_mode /var/log/corvane root corvane 3775
check_owner_mode /run/corvane root corvane 3775
check_owner_mode /run/corvane/com.corvane.daemon root root 755
check_owner_mode /var/lib/corvane/PasswordScrambling.plist root corvane 640 "regular file"
check_owner_mode /var/lib/corvane/StatisticsServices.plist root root 644 "regular file"
# A key of its own, 128 random bytes, not the one in the sources.
key_base64=$(sed -n 's:.*<data>\(.*\)</data>.*:\1:p' "$root/var/lib/corvane/PasswordScrambling.plist")
[ "$(printf '%s' "$key_base64" | base64 -d 2>/dev/null | wc -c)" -eq 128 ] || fail "the new key is not 128 bytes: $key_base64"
cmp -s "$root/var/lib/corvane/PasswordScrambling.plist" "$CORVANE_SOURCE_DIR/resources/settings/PasswordScrambling.plist" \
    && fail "the installation got the key of the sources"
[ -L "$root/etc/systemd/system/multi-user.target.wants/corvane-monitor.service" ] \
    || fail "postinst did not enable the system service"
[ -L "$root/etc/systemd/system/multi-user.target.wants/corvane-mdraidd.service" ] \
    || fail "postinst did not enable the md RAID daemon"
[ -L "$root/etc/systemd/user/graphical-session.target.wants/corvane-monitor.service" ] \
    || fail "postinst did not enable the user service"
# Every program says its version and its usage, installed where the package puts it.
version=$(dpkg-deb --field "$deb" Version)
for program in "$bindir/corvane-monitor" "$bindir/corvanectl" "$helperdir/CorvaneTool" "$helperdir/Corvane-Worker" \
    "$helperdir/corvane-daemon-sim" "$helperdir/corvane-mdraidd"; do
    name=${program##*/}
    out=$(CORVANE_ROOT=$root QT_QPA_PLATFORM=offscreen timeout 20 "$root$program" --version 2>&1) || fail "$name --version: $out"
    [ "$out" = "$name $version" ] || fail "$name --version says \"$out\", not \"$name $version\""
    out=$(CORVANE_ROOT=$root QT_QPA_PLATFORM=offscreen timeout 20 "$root$program" -h 2>&1) || fail "$name -h: $out"
    [[ $out == *usage* ]] || fail "$name -h shows no usage: $out"
done
[ "$failures" -eq 0 ] && pass "postinst: group, folders, key, enabled units; --version and -h of every program"

# An upgrade keeps the settings as they are and gives root's e-mail settings their safe mode.
key_before=$(sha256sum <"$root/var/lib/corvane/PasswordScrambling.plist")
printf '<plist version="1.0"><dict><key>AnalyticsServiceURL</key><string>https://stats.example.com</string></dict></plist>\n' \
    >"$root/var/lib/corvane/StatisticsServices.plist"
stats_before=$(sha256sum <"$root/var/lib/corvane/StatisticsServices.plist")
printf '<plist version="1.0"><dict/></plist>\n' >"$root/var/lib/corvane/EmailPreferences.plist"
chmod 0644 "$root/var/lib/corvane/EmailPreferences.plist"
DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=corvane-monitor DPKG_MAINTSCRIPT_NAME=postinst \
    "$work/control/postinst" configure 0.9.0 >"$work/postinst-upgrade.log" 2>&1 \
    || { cat "$work/postinst-upgrade.log" >&2; die "postinst configure (upgrade) failed"; }
[ "$(sha256sum <"$root/var/lib/corvane/PasswordScrambling.plist")" = "$key_before" ] || fail "the upgrade replaced the key"
[ "$(sha256sum <"$root/var/lib/corvane/StatisticsServices.plist")" = "$stats_before" ] || fail "the upgrade replaced the statistics services"
check_owner_mode /var/lib/corvane/PasswordScrambling.plist root corvane 640 "regular file"
check_owner_mode /var/lib/corvane/EmailPreferences.plist root corvane 640 "regular file"
rm "$root/var/lib/corvane/EmailPreferences.plist"
[ "$failures" -eq 0 ] && pass "upgrade: settings kept, secrets root:corvane 0640"

# --- systemd-analyze verify --------------------------------------------------------------------
mkdir -m 0700 "$work/xdg"
if ! XDG_RUNTIME_DIR=$work/xdg systemd-analyze verify --root="$root" sysinit.target >"$work/probe.log" 2>&1; then
    echo "SKIP: systemd-analyze verify cannot run here: $(head -n 3 "$work/probe.log")" >&2
    [ "$failures" -eq 0 ] || exit 1
    exit "$SKIP"
fi
# Any message is a finding: unknown settings are only warned about.
for unit in corvane-monitor.service corvane-mdraidd.service; do
    if ! systemd-analyze verify --root="$root" "$unit" >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
        fail "system unit $unit: $(cat "$work/verify.log")"
    fi
done
# The user manager cannot verify under another root: check a copy whose program path points
# into the folder, so a missing or misplaced program is still found.
sed "s|^ExecStart=$bindir/|ExecStart=$root$bindir/|" "$root$CORVANE_USER_UNIT_DIR/corvane-monitor.service" \
    >"$work/corvane-monitor.service"
if ! XDG_RUNTIME_DIR=$work/xdg HOME=$work systemd-analyze --user verify "$work/corvane-monitor.service" \
    >"$work/verify-user.log" 2>&1 || [ -s "$work/verify-user.log" ]; then
    fail "user unit: $(cat "$work/verify-user.log")"
fi
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root$CORVANE_AUTOSTART_DIR/corvane-monitor.desktop" || fail "autostart entry"
fi
grep -qx "Exec=$bindir/corvane-monitor" "$root$CORVANE_AUTOSTART_DIR/corvane-monitor.desktop" \
    || fail "autostart entry does not start $bindir/corvane-monitor"
[ "$failures" -eq 0 ] && pass "systemd-analyze verify of both units, the autostart entry"

# --- The system unit's command on a system bus with the package's policy ----------------------
command -v dbus-daemon >/dev/null && command -v dbus-send >/dev/null && command -v setpriv >/dev/null \
    || die "dbus-daemon, dbus-send and setpriv are needed"
mkdir -m 0755 "$work/bus"
# Debian's own system bus configuration, on a private socket, with the package's policy folder.
"$(dirname "$0")/../common/system-bus-config.sh" "$work/bus/system_bus_socket" "$root$CORVANE_DBUS_POLICY_DIR" \
    >"$work/bus/system.conf" || die "cannot adapt the system bus configuration"
dbus-daemon --config-file="$work/bus/system.conf" --nofork --nopidfile --print-address=3 \
    3>"$work/bus/address" 2>"$work/bus/daemon.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus/address" ] && break; sleep 0.1; done
[ -s "$work/bus/address" ] || die "the private system bus did not start: $(cat "$work/bus/daemon.log")"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus/system_bus_socket"
grep -q 'com.corvane.monitor' "$work/bus/daemon.log" && fail "the bus complained about the policy: $(cat "$work/bus/daemon.log")"

nobody=$(id -u nobody) nogroup=$(id -g nobody)
sudo_gid=$(getent group sudo | cut -d: -f3 || true)
as_nobody() { setpriv --reuid="$nobody" --regid="$nogroup" --clear-groups -- "$@"; }
owner() { dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner string:com.corvane.monitor 2>/dev/null; }

# The unit's command and environment, run the way systemd would, with the agent's files in the
# folder the package was installed to.
unit=$root$CORVANE_SYSTEM_UNIT_DIR/corvane-monitor.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
unit_env=$(sed -n 's/^Environment=//p' "$unit")
[ "$unit_env" = CORVANE_BUS=system ] || fail "the system unit sets $unit_env"
read -r -a command <<<"${exec_start//\$CORVANE_MONITOR_ARGS/}"
[ "${command[0]}" = "$bindir/corvane-monitor" ] || fail "the system unit starts ${command[0]}"

# Somebody else's agent may not take the name.
mkdir "$work/nobody-root" && chown nobody "$work/nobody-root"
out=$(CORVANE_ROOT=$work/nobody-root env "$unit_env" timeout 20 setpriv --reuid="$nobody" --regid="$nogroup" --clear-groups \
    -- "$root${command[0]}" "${command[@]:1}" 2>&1) && fail "an agent of user nobody took the system bus name"
[[ $out == *"cannot own the bus name com.corvane.monitor"* ]] || fail "nobody's agent failed otherwise: $out"

CORVANE_ROOT=$root env "$unit_env" QT_QPA_PLATFORM=offscreen "$root${command[0]}" "${command[@]:1}" \
    >"$work/agent.log" 2>&1 &
agent=$!
pids+=("$agent")
for _ in $(seq 200); do owner >/dev/null && break; kill -0 "$agent" 2>/dev/null || break; sleep 0.1; done
owner >/dev/null || die "root's agent did not take the name: $(cat "$work/agent.log")"

# Who may do what: the bus policy and the agent's own rule agree for root, an administrator (a
# member of the sudo group) and another user. Each reads (status) and acts (pressDialogButton,
# which with no dialog on screen fails inside the agent once admitted). The bus's verdict shows
# as "Rejected send message"; the agent's as its own refusal naming the rule.
call() { dbus-send --system --print-reply --reply-timeout=5000 --dest=com.corvane.monitor "$@" 2>&1; }
out=$(call /Monitor org.freedesktop.DBus.Introspectable.Introspect) || fail "root cannot introspect the agent: $out"
[[ $out == *com.corvane.monitor.MonitorControl* ]] || fail "the agent does not show its control interface: $out"
[ -n "$sudo_gid" ] || die "this system has no sudo group"
verdict() { # caller call...: "bus" (refused by the bus), "agent" (refused by the agent) or "admitted"
    local who=$1 out
    shift
    case $who in
        root) out=$(call "$@") ;;
        admin) out=$(setpriv --reuid="$nobody" --regid="$nogroup" --groups="$sudo_gid" -- \
            dbus-send --system --print-reply --reply-timeout=5000 --dest=com.corvane.monitor "$@" 2>&1) ;;
        other) out=$(as_nobody dbus-send --system --print-reply --reply-timeout=5000 --dest=com.corvane.monitor "$@" 2>&1) ;;
    esac
    if [[ $out == *"Rejected send message"* ]]; then echo bus
    elif [[ $out == *"may read but not act"* ]]; then echo agent
    else echo admitted; fi
}
read_call=(/Monitor/Diagnostics com.corvane.monitor.Diagnostics.status)
act_call=(/Monitor/Diagnostics com.corvane.monitor.Diagnostics.pressDialogButton int32:1 boolean:false)
for who in root admin other; do
    read_verdict=$(verdict "$who" "${read_call[@]}")
    act_verdict=$(verdict "$who" "${act_call[@]}")
    [ "$read_verdict" = admitted ] || fail "$who may not read: $read_verdict refused"
    case $who in
        root|admin) [ "$act_verdict" = admitted ] || fail "$who may not act: the $act_verdict refused" ;;
        other) [ "$act_verdict" = bus ] || fail "another user's press was $act_verdict, not refused by the bus" ;;
    esac
done
[ "$failures" -eq 0 ] && pass "bus policy: root and admin read and act, another user only reads"

# corvanectl as root reaches the agent, which reads the settings from the installed folder.
out=$(timeout 20 "$root$bindir/corvanectl" --system read-driver-preferences 2>&1) || fail "corvanectl --system: $out"

# The agent logged its start through the installed CorvaneTool into the installed log folder.
for _ in $(seq 100); do grep -qs 'Corvane Monitor' "$root/var/log/corvane/Corvane.log" && break; sleep 0.1; done
grep -qs 'Corvane Monitor' "$root/var/log/corvane/Corvane.log" \
    || fail "no log line in the installed log folder: $(cat "$work/agent.log")"
grep -i 'PasswordScrambling' "$root/var/log/corvane/Corvane.log" "$work/agent.log" \
    && fail "the agent could not use the installed password scrambling key"
[ -f "$root/run/corvane/Corvane.log.lock" ] || fail "no log lock file in the installed runtime folder"

kill -TERM "$agent"
for _ in $(seq 200); do kill -0 "$agent" 2>/dev/null || break; sleep 0.1; done
kill -0 "$agent" 2>/dev/null && fail "the agent did not stop on SIGTERM"
wait "$agent" 2>/dev/null && status=0 || status=$?
[ "$status" -eq 0 ] || fail "the agent exited with $status on SIGTERM: $(tail -n 5 "$work/agent.log")"
[ -f "$root/var/lib/corvane/ComputerStatistics.plist" ] || fail "the agent wrote no statistics when it stopped"
[ "$failures" -eq 0 ] && pass "system unit's command on a bus with the package's policy"

# --- The agent's own rule, on a system bus whose policy lets every call through ----------------
mkdir -m 0755 "$work/open-bus" "$work/open-policy"
cat >"$work/open-policy/open.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy context="default">
    <allow own="com.corvane.monitor"/>
    <allow send_destination="com.corvane.monitor"/>
  </policy>
</busconfig>
EOF
"$(dirname "$0")/../common/system-bus-config.sh" "$work/open-bus/socket" "$work/open-policy" >"$work/open-bus/system.conf"
dbus-daemon --config-file="$work/open-bus/system.conf" --nofork --nopidfile --print-address=3 \
    3>"$work/open-bus/address" 2>"$work/open-bus/daemon.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/open-bus/address" ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/open-bus/socket"
CORVANE_ROOT=$root env "$unit_env" "$root${command[0]}" "${command[@]:1}" >"$work/agent-open.log" 2>&1 &
agent=$!
pids+=("$agent")
for _ in $(seq 200); do owner >/dev/null && break; kill -0 "$agent" 2>/dev/null || break; sleep 0.1; done
owner >/dev/null || die "root's agent did not take the name on the open bus: $(cat "$work/agent-open.log")"
for who in root admin other; do
    read_verdict=$(verdict "$who" "${read_call[@]}")
    act_verdict=$(verdict "$who" "${act_call[@]}")
    [ "$read_verdict" = admitted ] || fail "the agent does not let $who read: $read_verdict refused"
    case $who in
        root|admin) [ "$act_verdict" = admitted ] || fail "the agent does not let $who act: the $act_verdict refused" ;;
        other) [ "$act_verdict" = agent ] || fail "the agent's rule let another user press: $act_verdict" ;;
    esac
done
kill -TERM "$agent"
wait "$agent" 2>/dev/null || true
[ "$failures" -eq 0 ] && pass "the agent's own rule agrees with the bus policy"

# --- Removing and purging ----------------------------------------------------------------------
printf '<plist version="1.0"><dict/></plist>\n' >"$root/var/lib/corvane/DriverPreferences.plist"
for step in "prerm remove" "postrm remove" "postrm purge"; do
    read -r script action <<<"$step"
    DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=corvane-monitor DPKG_MAINTSCRIPT_NAME=$script \
        "$work/control/$script" "$action" >"$work/$script.log" 2>&1 || fail "$script $action: $(cat "$work/$script.log")"
done
for gone in /var/log/corvane /run/corvane /var/lib/corvane/defaults \
    /var/lib/corvane/ComputerStatistics.plist /var/lib/corvane/DiskStatistics.plist \
    /etc/systemd/system/multi-user.target.wants/corvane-monitor.service \
    /etc/systemd/user/graphical-session.target.wants/corvane-monitor.service; do
    [ -e "$root$gone" ] || [ -L "$root$gone" ] && fail "purge left $gone"
done
for made in PasswordScrambling.plist StatisticsServices.plist; do
    [ -e "$root/var/lib/corvane/$made" ] && fail "purge left $made, which the postinst made"
done
[ -f "$root/var/lib/corvane/DriverPreferences.plist" ] || fail "purge removed the RAID driver's settings"
[ "$failures" -eq 0 ] && pass "remove and purge"

[ "$failures" -eq 0 ] || exit 1
echo "all packaging checks passed"
