#!/bin/sh
# Runs inside the VM (busybox sh): see smart_test.sh.
set -u
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

smartctl -i -H -A /dev/sda >"$HW_OUT/sda.before" 2>&1
check "smartctl reads the AHCI disk" "[ $? -eq 0 ]"
smartctl -i -H -A /dev/nvme0 >"$HW_OUT/nvme0.before" 2>&1
check "smartctl reads the NVMe disk (critical warning set)" "grep -q 'Critical Warning: *0x05' $HW_OUT/nvme0.before"
exit $fail
