#!/bin/sh
# Runs inside the VM (busybox sh, as root, no udev): see smart_test.sh. Disks: sda (AHCI, rotating,
# healthy), two NVMe controllers told apart by serial number: HWNVME0005 with critical warning
# 0x05 and HWNVME0000 with none. Every result line is "ok: ..." or "FAILED: ..."; any failure
# makes the exit status 1. Raw outputs are kept in $HW_OUT for a look afterwards.
set -u
out=$HW_OUT
fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAILED: $*"; fail=1; }
same() { # what agent reference
  if [ "$2" = "$3" ]; then ok "$1: $2"; else bad "$1: agent '$2', smartctl '$3'"; fi
}
# The model: the agent shows "make model" ("Unknown" when the make is not known).
same_model() { # what agent reference
  case "$2" in *"$3") ok "$1: $3" ;; *) bad "$1: agent '$2', smartctl '$3'" ;; esac
}
# The value after "Label:" in a smartctl report (first match, spaces trimmed).
sc() { sed -n "s/^$2:[[:space:]]*//p" "$1" | head -n 1 | sed 's/[[:space:]]*$//'; }
# The value of a row of corvanectl smart ("    Label          value").
cv() { sed -n "s/^    $2  *//p" "$1" | head -n 1; }
# The raw value of ATA attribute ID in a smartctl -A report (0 when the disk has none).
attr() { v=$(awk -v id="$2" '$1 == id { print $10; exit }' "$1"); echo "${v:-0}"; }
# The first number of a text ("1,234 [5 GB]" -> 1234).
num() { echo "$1" | sed 's/,//g; s/^[^0-9]*\([0-9][0-9]*\).*/\1/'; }

nvme_by_serial() {
  for c in /sys/class/nvme/nvme*; do
    [ "$(sed 's/ *$//' "$c/serial")" = "$1" ] && { echo "$(basename "$c")n1"; return; }
  done
}
warn=$(nvme_by_serial HWNVME0005)
calm=$(nvme_by_serial HWNVME0000)
[ -n "$warn" ] && [ -n "$calm" ] && [ -e /sys/class/block/sda ] || { echo "FAILED: disks missing: $(ls /sys/class/block)"; exit 1; }

# What must stay as it was on the ATA disk: health answer, SMART switch, self-test log, off-line
# data collection status and capabilities (autosave shows as "Auto Offline Data Collection").
state() { # label
  smartctl -H -c -l selftest /dev/sda | grep -v '^smartctl\|^Copyright\|^Local Time' >"$out/sda.state.$1"
  echo "health exit $?" >>"$out/sda.state.$1"
  smartctl -i /dev/sda | grep '^SMART support is' >>"$out/sda.state.$1"
}
state before
smartctl -i -A /dev/sda >"$out/sda.smartctl"
smartctl -a "/dev/$warn" >"$out/warn.smartctl"
smartctl -a "/dev/$calm" >"$out/calm.smartctl"
grep -q 'SMART support is: *Enabled' "$out/sda.state.before" || bad "SMART is not enabled on sda before the test"

# ---- corvanectl smart: read-only ---------------------------------------------------------------
for d in sda "$warn" "$calm"; do
  corvanectl smart "$d" >"$out/$d.corvanectl" 2>&1
  rc=$?
  # Exit status: the low three bits 0 (the read worked), bit 8 set only for the disk whose
  # critical warning makes it fail.
  want=0; [ "$d" = "$warn" ] && want=8
  if [ $((rc & 7)) -eq 0 ] && [ $((rc & 8)) -eq $want ]; then
    ok "corvanectl smart $d read the record (exit $rc)"
  else
    bad "corvanectl smart $d exit $rc (want the read to work and failure bit $want)"; cat "$out/$d.corvanectl"
  fi
done
state after-corvanectl
if cmp -s "$out/sda.state.before" "$out/sda.state.after-corvanectl"; then
  ok "corvanectl smart sda left the disk as it was (health, SMART on, self-test log, off-line collection)"
else
  bad "corvanectl smart sda changed the disk:"; diff "$out/sda.state.before" "$out/sda.state.after-corvanectl"
fi

# ---- the fields equal smartctl's ---------------------------------------------------------------
a=$out/sda.corvanectl s=$out/sda.smartctl
identity=$(sed -n 's/^  Disk: //p' "$a")
same_model "sda model" "$(echo "$identity" | cut -d, -f1)" "$(sc "$s" 'Device Model')"
same "sda serial" "$(echo "$identity" | cut -d, -f2 | sed 's/^ serial //')" "$(sc "$s" 'Serial Number')"
same "sda firmware" "$(sed -n 's/^        firmware //p' "$a")" "$(sc "$s" 'Firmware Version')"
same "sda capacity" "$(sed -n 's/^        capacity \([0-9]*\) bytes/\1/p' "$a")" "$(num "$(sc "$s" 'User Capacity')")"
same "sda power-on hours" "$(cv "$a" 'Power-on hours')" "$(attr "$s" 9)"
same "sda reallocated sectors (5)" "$(cv "$a" 'Reallocated sectors')" "$(attr "$s" 5)"
same "sda pending sectors (197)" "$(cv "$a" 'Unreliable (pending) sectors')" "$(attr "$s" 197)"
same "sda uncorrectable (198)" "$(cv "$a" 'Uncorrectable errors')" "$(attr "$s" 198)"
same "sda verdict" "$(sed -n 's/^SMART status of sda: //p' "$a")" "PASSED"

for d in "$warn" "$calm"; do
  a=$out/$d.corvanectl
  [ "$d" = "$warn" ] && s=$out/warn.smartctl || s=$out/calm.smartctl
  identity=$(sed -n 's/^  Disk: //p' "$a")
  same_model "$d model" "$(echo "$identity" | cut -d, -f1)" "$(sc "$s" 'Model Number')"
  same "$d serial" "$(echo "$identity" | cut -d, -f2 | sed 's/^ serial //')" "$(sc "$s" 'Serial Number')"
  same "$d firmware" "$(sed -n 's/^        firmware //p' "$a")" "$(sc "$s" 'Firmware Version')"
  same "$d capacity" "$(sed -n 's/^        capacity \([0-9]*\) bytes/\1/p' "$a")" "$(num "$(sc "$s" 'Namespace 1 Size\/Capacity')")"
  same "$d power-on hours" "$(cv "$a" 'Power-on hours')" "$(num "$(sc "$s" 'Power On Hours')")"
  same "$d temperature" "$(cv "$a" 'Temperature' | sed -n 's/.*(\(-*[0-9]*\) °C)/\1/p')" "$(num "$(sc "$s" 'Temperature')")"
  same "$d media life (100 - percentage used)" "$(cv "$a" 'Media life remaining' | sed 's/ %//')" \
       "$((100 - $(num "$(sc "$s" 'Percentage Used')")))"
  same "$d media errors" "$(cv "$a" 'Media and data integrity errors')" "$(num "$(sc "$s" 'Media and Data Integrity Errors')")"
  same "$d critical warning" "$(cv "$a" 'Critical warning' | cut -d' ' -f1)" "$(sc "$s" 'Critical Warning')"
done
grep -q 'Events of a SMART check  *86 ' "$out/$warn.corvanectl" && ok "corvanectl smart $warn judges 86" \
  || bad "corvanectl smart $warn does not judge 86"

# ---- one SMART cycle of the agent, headless, on a private bus ----------------------------------
. /opt/hw/share/agent_env.sh
agent_env_start "$out"
export CORVANE_ROOT=$root CORVANE_BUS=session QT_QPA_PLATFORM=offscreen HOME=$root/home XDG_CONFIG_HOME=$root/home/.config
log=$root/var/log/corvane/Corvane.log
start=$(date +%s)
corvane-monitor nodialogs >"$out/agent.out" 2>&1 &
agent=$!
# The first collections start 5 s after the disks are announced; the cycle ends with 84 or 85.
n=0
while ! grep -q 'Finished the SMART check' "$log" 2>/dev/null && [ $n -lt 1800 ] && kill -0 $agent 2>/dev/null; do
  sleep 0.1; n=$((n + 1))
done
if grep -q 'Finished the SMART check' "$log" 2>/dev/null; then
  ok "the agent finished its first SMART cycle in $(( $(date +%s) - start )) s"
else
  bad "the agent did not finish a SMART cycle"; tail -n 30 "$out/agent.out"
fi
corvanectl status >"$out/status.txt" 2>&1
rc=$?
[ $((rc & 7)) -eq 0 ] && [ $((rc & 8)) -eq 8 ] && ok "corvanectl status: a disk failed (exit $rc)" \
  || bad "corvanectl status exit $rc (want the read to work and failure bit 8)"
kill $agent; wait $agent
kill $bus; wait $bus 2>/dev/null
cp "$log" "$out/Corvane.log" 2>/dev/null

grep -q 'Finished the SMART check of the disks with errors' "$log" && ok "event 85: the cycle found errors" \
  || bad "no event 85 in the log"
count() { grep -c "$1" "$log"; }
[ "$(count "$warn, serial number HWNVME0005, .* failed its SMART self-test")" = 1 ] && ok "event 86 for $warn" || bad "event 86 for $warn missing"
[ "$(count "spare capacity of the NVMe disk $warn (serial number HWNVME0005)")" = 1 ] && ok "event 96 for $warn" \
  || bad "event 96 for $warn missing"
[ "$(count "reliability of the NVMe disk $warn (serial number HWNVME0005)")" = 1 ] && ok "event 98 for $warn" \
  || bad "event 98 for $warn missing"
[ "$(count "temperature range")" = 0 ] && ok "no event 97 (bit 1 clear)" || bad "event 97 raised"
[ "$(grep -c "$calm\|sda " "$log")" = 0 ] && ok "no event for $calm (warning 0x00) nor for sda" \
  || { bad "events for a healthy disk:"; grep "$calm\|sda " "$log"; }
# Headless there is no status item; the state it would show is the disk list's.
grep -q '^Status display: .*disks 3 (error)' "$out/status.txt" && ok "the disks' display state is error (3)" \
  || { bad "the disks' display state is not error:"; head -n 1 "$out/status.txt"; }
for serial in HWSATA0001 HWNVME0005 HWNVME0000; do
  grep -q "serial $serial" "$out/status.txt" && ok "the agent's disk list knows serial $serial" || bad "serial $serial missing from the disk list"
done

state after-agent
if cmp -s "$out/sda.state.before" "$out/sda.state.after-agent"; then
  ok "the agent's SMART cycle left sda as it was (health, SMART on, self-test log, off-line collection)"
else
  bad "the agent's SMART cycle changed sda:"; diff "$out/sda.state.before" "$out/sda.state.after-agent"
fi
exit $fail
