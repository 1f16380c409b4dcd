#!/usr/bin/env bash
# SMART on a real kernel: an AHCI disk and an NVMe disk under qemu, read by the agent's programs
# and by smartctl as the reference.
#
#   tests/hw/smart_test.sh WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: smart_test.sh WORKDIR}
bin=${CORVANE_BUILD_BIN:?CORVANE_BUILD_BIN must name the folder of the built programs}
command -v smartctl >/dev/null || { echo "SKIPPED: smartctl not installed (Debian package smartmontools)" >&2; exit 77; }

exec "$here/hwvm" --work "$work" --script "$here/smart_inside.sh" --timeout 300 \
  --program "$(command -v smartctl)" \
  --sata "sda,64M,rotation_rate=7200,model=Corvane HW Test Disk,serial=HWSATA0001" \
  --nvme nvme0,64M,serial=HWNVME0001,smart_critical_warning=5
