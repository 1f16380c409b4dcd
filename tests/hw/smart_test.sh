#!/usr/bin/env bash
# SMART on a real kernel: an AHCI disk and two NVMe disks (critical warning 0x05 and 0x00) under
# qemu, read by corvanectl smart and by one SMART cycle of the agent, with smartctl as the
# reference (tests/hw/smart_inside.sh runs inside and says what is checked).
#
#   tests/hw/smart_test.sh WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: smart_test.sh WORKDIR}
bin=${CORVANE_BUILD_BIN:?CORVANE_BUILD_BIN must name the folder of the built programs}
source=${CORVANE_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
skip() { echo "SKIPPED: $*" >&2; exit 77; }
command -v smartctl >/dev/null || skip "smartctl not installed (Debian package smartmontools)"
command -v dbus-daemon >/dev/null || skip "dbus-daemon not installed (Debian package dbus)"
for p in corvanectl corvane-monitor CorvaneTool Corvane-Worker; do
  [ -x "$bin/$p" ] || { echo "smart_test.sh: $bin/$p is not built" >&2; exit 1; }
done
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)

status=0
"$here/hwvm" --work "$work" --script "$here/smart_inside.sh" --timeout 420 \
  --program "$(command -v smartctl)" --program "$(command -v dbus-daemon)" \
  --program "$bin/corvanectl" --program "$bin/corvane-monitor" --program "$bin/CorvaneTool" --program "$bin/Corvane-Worker" \
  --file "$plugins/platforms/libqoffscreen.so" \
  --file "$source/resources/settings/PasswordScrambling.plist=/opt/hw/share/PasswordScrambling.plist" \
  --file "$here/agent_env.sh=/opt/hw/share/agent_env.sh" \
  --sata "sda,64M,rotation_rate=7200,model=Corvane HW Test Disk,serial=HWSATA0001" \
  --nvme "nvme0,64M,serial=HWNVME0005,smart_critical_warning=5" \
  --nvme "nvme1,64M,serial=HWNVME0000,smart_critical_warning=0" || status=$?
[ -f "$work/out/script.log" ] && cat "$work/out/script.log"
exit $status
