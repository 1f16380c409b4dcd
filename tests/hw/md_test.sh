#!/usr/bin/env bash
# md RAID on a real kernel: a raid1 of two AHCI disks and a raid5 of three under qemu, watched by
# corvane-mdraidd and reported by the agent (headless) as dialogs in its log; mdadm fails, removes
# and adds members, checks and repairs run (tests/hw/md_inside.sh runs inside and says what is checked).
#
#   tests/hw/md_test.sh WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: md_test.sh WORKDIR}
bin=${CORVANE_BUILD_BIN:?CORVANE_BUILD_BIN must name the folder of the built programs}
source=${CORVANE_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
skip() { echo "SKIPPED: $*" >&2; exit 77; }
mdadm=$(command -v mdadm || true)
[ -n "$mdadm" ] || [ ! -x /usr/sbin/mdadm ] || mdadm=/usr/sbin/mdadm
[ -n "$mdadm" ] || skip "mdadm not installed (Debian package mdadm)"
command -v dbus-daemon >/dev/null || skip "dbus-daemon not installed (Debian package dbus)"
for p in corvane-mdraidd corvanectl corvane-monitor CorvaneTool Corvane-Worker; do
  [ -x "$bin/$p" ] || { echo "md_test.sh: $bin/$p is not built" >&2; exit 1; }
done
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)

disk() { echo "$1,32M,model=$2,serial=$3"; }
status=0
# raid456 needs libcrc32c, whose crc32c algorithm (a soft dependency) must be loaded first.
"$here/hwvm" --work "$work" --script "$here/md_inside.sh" --timeout 900 \
  --module raid1 --module crc32c_generic --module raid456 \
  --program "$mdadm" --program "$(command -v dbus-daemon)" \
  --program "$bin/corvane-mdraidd" --program "$bin/corvanectl" --program "$bin/corvane-monitor" \
  --program "$bin/CorvaneTool" --program "$bin/Corvane-Worker" \
  --file "$plugins/platforms/libqoffscreen.so" \
  --file "$source/resources/settings/PasswordScrambling.plist=/opt/hw/share/PasswordScrambling.plist" \
  --file "$here/agent_env.sh=/opt/hw/share/agent_env.sh" \
  --sata "$(disk sda 'MD Left' HWMD0001)" --sata "$(disk sdb 'MD Right' HWMD0002)" \
  --sata "$(disk sdc 'MD Five A' HWMD0003)" --sata "$(disk sdd 'MD Five B' HWMD0004)" \
  --sata "$(disk sde 'MD Five C' HWMD0005)" --sata "$(disk sdf 'MD Spare' HWMD0006)" || status=$?
[ -f "$work/out/script.log" ] && cat "$work/out/script.log"
exit $status
