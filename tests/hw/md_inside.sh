#!/bin/sh
# Runs inside the VM (busybox sh, as root, no udev): see md_test.sh. Disks sda..sdf (AHCI, 32 MB,
# each with a model and serial of its own). Builds the mirror "data" (sda, sdb)
# and the raid5 "vault" (sdc, sdd, sde), starts corvane-mdraidd and the agent (root, headless, so
# it reads events only after its 60 s pre-login wait: the first round is kept by the daemon and
# delivered then), and:
#   data:  --fail sdb, --remove sdb, --add sdb (rebuilt), then a check    -> 26 20 25 41 43 ... 62
#          after blocks of sda were overwritten: a check, then a repair   -> 63 64
#   vault: --fail sdd, --remove sdd, --add sdf (rebuilt), live to the agent -> 26 23 25 45 47
# Every dialog the agent shows goes to its log; a loop presses each one so the next can show.
# Result lines are "ok: ..." or "FAILED: ..."; any failure makes the exit status 1.
set -u
out=$HW_OUT
fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAILED: $*"; fail=1; }
say() { echo "md: $(date +%H:%M:%S) $*"; }
waitfor() { # seconds, shell condition
  n=0
  while ! eval "$2" && [ $n -lt $(($1 * 10)) ]; do sleep 0.1; n=$((n + 1)); done
  eval "$2"
}

mkdir -p /run/mdadm /etc/mdadm
# Who is who, for the bus daemon and Qt, when the image brings no user database.
[ -s /etc/passwd ] || printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n' >/etc/passwd
[ -s /etc/group ] || printf 'root:x:0:\nsudo:x:27:\nnogroup:x:65534:\n' >/etc/group
[ -s /etc/machine-id ] || echo 5e0c0c0a1b2c3d4e5f60718293a4b5c6 >/etc/machine-id
# Slow rebuilds and checks down so each state is seen for a few seconds.
echo 1000 >/proc/sys/dev/raid/speed_limit_min
echo 3000 >/proc/sys/dev/raid/speed_limit_max

mdadm --create /dev/md/data --run --assume-clean --level=1 --raid-devices=2 /dev/sda /dev/sdb </dev/null >"$out/mdadm.log" 2>&1 \
  || { bad "mdadm --create data: $(cat "$out/mdadm.log")"; exit 1; }
mdadm --create /dev/md/vault --run --assume-clean --level=5 --raid-devices=3 /dev/sdc /dev/sdd /dev/sde </dev/null >>"$out/mdadm.log" 2>&1 \
  || { bad "mdadm --create vault: $(cat "$out/mdadm.log")"; exit 1; }
# The kernel names, from mdadm's own report.
mdname() { mdadm --detail --export "/dev/md/$1" | sed -n 's/^MD_DEVNAME=//p;' | head -n 1; }
kname() { basename "$(readlink -f "/dev/md/$1")"; }
data=$(kname data) vault=$(kname vault)
[ -e "/sys/block/$data/md" ] && [ -e "/sys/block/$vault/md" ] && ok "arrays data=$data vault=$vault" \
  || { bad "arrays not found: $(cat /proc/mdstat)"; ls -l /dev/md >&2; exit 1; }
cat /proc/mdstat

# ---- the daemon and the agent ------------------------------------------------------------------
. /opt/hw/share/agent_env.sh
agent_env_start "$out"
export CORVANE_ROOT=$root CORVANE_BUS=session QT_QPA_PLATFORM=offscreen HOME=$root/home XDG_CONFIG_HOME=$root/home/.config
log=$root/var/log/corvane/Corvane.log
dlog=$out/mdraidd.log

corvane-mdraidd --root $root --log-stderr >"$dlog" 2>&1 &
daemon=$!
waitfor 20 "grep -q 'serving events' $dlog" && ok "corvane-mdraidd serves the sockets" \
  || { bad "corvane-mdraidd did not start: $(cat "$dlog")"; exit 1; }
waitfor 20 "grep -q 'watching $vault' $dlog" || bad "corvane-mdraidd does not watch $vault"
corvane-mdraidd --list >"$out/list.before" 2>&1
grep -q "^$data name=data level=raid1 state=clean degraded=0" "$out/list.before" && ok "--list shows the mirror" \
  || bad "--list: $(cat "$out/list.before")"

corvane-monitor >"$out/agent.out" 2>&1 &
agent=$!
agent_start=$(date +%s)
# Each dialog shown is logged; press it so the next one can show.
( while kill -0 $agent 2>/dev/null; do corvanectl press 1 >/dev/null 2>&1; sleep 0.5; done ) &
pump=$!

md() { say "mdadm $*"; mdadm "$@" >>"$out/mdadm.log" 2>&1 || bad "mdadm $* failed"; }
sync_is() { [ "$(cat /sys/block/$1/md/sync_action)" = "$2" ]; }

# ---- round 1, while the agent is still waiting: kept by the daemon ------------------------------
md /dev/md/data --fail /dev/sdb
waitfor 10 "grep -q 'event 20 volume data ($data)' $dlog" || bad "no degraded event for data"
md /dev/md/data --remove /dev/sdb
mdadm --zero-superblock /dev/sdb
md /dev/md/data --add /dev/sdb
waitfor 30 "sync_is $data recover" && ok "data rebuilds onto sdb" || bad "data does not rebuild: $(cat /proc/mdstat)"
waitfor 120 "sync_is $data idle && grep -q 'event 43' $dlog" && ok "data rebuilt" || bad "data not rebuilt: $(cat /proc/mdstat)"
if grep -q 'agent connected to the event socket' "$dlog"; then
  say "the agent connected before round 1 ended: its records were live, not kept"
else
  grep -q 'kept until an agent connects' "$dlog" && ok "round 1 kept while no agent reads" || bad "round 1 not kept"
fi

# ---- the agent connects after its pre-login wait ------------------------------------------------
waitfor 150 "grep -q 'agent connected to the event socket' $dlog" \
  && ok "the agent connected $(( $(date +%s) - agent_start )) s after its start" \
  || { bad "the agent never connected"; tail -n 20 "$out/agent.out"; }

# ---- round 2, live: raid5 --------------------------------------------------------------------------
md /dev/md/vault --fail /dev/sdd
waitfor 10 "grep -q 'event 23 volume vault ($vault) sent' $dlog" || bad "no live degraded event for vault"
md /dev/md/vault --remove /dev/sdd
md /dev/md/vault --add /dev/sdf
waitfor 30 "sync_is $vault recover" && ok "vault rebuilds onto sdf" || bad "vault does not rebuild: $(cat /proc/mdstat)"
waitfor 180 "sync_is $vault idle && grep -q 'event 47' $dlog" && ok "vault rebuilt" || bad "vault not rebuilt: $(cat /proc/mdstat)"

# ---- a check of the mirror -------------------------------------------------------------------------
say "check $data"
echo check >/sys/block/$data/md/sync_action
waitfor 10 "sync_is $data check" || say "the check of $data was not seen running"
waitfor 120 "sync_is $data idle && grep -q 'event 6[2-6] volume data' $dlog" && ok "the check of data finished" \
  || bad "the check of data did not finish: $(cat /proc/mdstat)"

# ---- blocks that differ between the mirror's disks: a check finds them, a repair corrects them ------
offset=$(mdadm --examine /dev/sda | sed -n 's/^ *Data Offset : \([0-9]*\) sectors.*/\1/p')
if [ -n "$offset" ]; then
  dd if=/dev/urandom of=/dev/sda bs=512 seek=$((offset + 2048)) count=8 conv=notrunc 2>/dev/null
  sync
  echo 3 >/proc/sys/vm/drop_caches
  for action in check repair; do
    say "$action $data"
    n=$(grep -c 'event 6[2-6] volume data' "$dlog")
    echo $action >/sys/block/$data/md/sync_action
    waitfor 120 "sync_is $data idle && [ \$(grep -c 'event 6[2-6] volume data' $dlog) -gt $n ]" \
      && ok "the $action of data finished: $(cat /sys/block/$data/md/mismatch_cnt) blocks differed" \
      && eval "mismatch_$action=$(cat /sys/block/$data/md/mismatch_cnt)" \
      || bad "the $action of data did not finish: $(cat /proc/mdstat)"
  done
else
  bad "no data offset for sda: $(mdadm --examine /dev/sda)"
fi

# ---- what the agent showed ---------------------------------------------------------------------------
waitfor 60 "grep -q 'Dialog: Mirror validation finished, data corrected' $log" || bad "the last validation dialog was never shown"
corvanectl status >"$out/status.txt" 2>&1
kill $pump 2>/dev/null
kill $agent; wait $agent 2>/dev/null
kill $daemon; wait $daemon 2>/dev/null
kill $bus; wait $bus 2>/dev/null
cp "$log" "$out/Corvane.log" 2>/dev/null
cp /proc/mdstat "$out/mdstat.after"

# The dialog lines, in order, as "CODE<TAB>line"; the title before " - " names the code.
grep 'Dialog: ' "$log" | awk '
  { title = $0; sub(/.*Dialog: /, "", title); sub(/ - .*/, "", title)
    code = 0
    if (title == "A disk of a volume failed") code = 26
    else if (title == "Mirror volume is missing a disk") code = 20
    else if (title == "RAID volume is missing disks") code = 23
    else if (title == "RAID volume was not mounted") code = 24
    else if (title == "A disk of a volume disappeared") code = 25
    else if (title == "Mirror rebuild started") code = 41
    else if (title == "Mirror rebuild started automatically") code = 42
    else if (title == "Mirror rebuild finished") code = 43
    else if (title == "RAID rebuild started") code = 45
    else if (title == "RAID rebuild started automatically") code = 46
    else if (title == "RAID rebuild finished") code = 47
    else if (title == "Validation finished") code = 62
    else if (title == "Mirror validation finished") code = 63
    else if (title == "Mirror validation finished, data corrected") code = 64
    else if (title == "RAID validation finished") code = 65
    else if (title == "RAID validation finished, data corrected") code = 66
    print code "\t" $0 }' >"$out/dialogs.txt"
echo "--- dialogs shown by the agent"
cat "$out/dialogs.txt"

# Each expectation: a code and texts its dialog line must hold, found after the previous one.
expect() {
  code=$1; shift
  line=$(awk -F'\t' -v after="$pos" -v code="$code" 'NR > after && $1 == code { print NR; exit }' "$out/dialogs.txt")
  if [ -z "$line" ]; then bad "no dialog $code after line $pos ($*)"; return; fi
  text=$(sed -n "${line}p" "$out/dialogs.txt")
  for want in "$@"; do
    case $text in *"$want"*) ;; *) bad "dialog $code lacks \"$want\": $text"; return ;; esac
  done
  ok "dialog $code ($*) in order"
  pos=$line
}
# The kernel names the AHCI disks in the order they answer, so the label a member must carry is
# read from the kernel, not assumed from the order of the ports.
model() { sed 's/ *$//' "/sys/block/$1/device/model"; }
# The disk ID corvane-mdraidd gave the member, as --list showed it before anything failed.
diskid() { sed -n "s/^  $1 .*disk-id=\([0-9A-F]*\) .*/\1/p" "$out/list.before"; }
pos=0
expect 26 data sdb "\"$(model sdb)\"" "Corvane ID: $(diskid sdb)"
expect 20 data
expect 25 data
expect 41 data
expect 43 data
expect 26 vault sdd "\"$(model sdd)\"" "Corvane ID: $(diskid sdd)"
expect 23 vault
expect 25 vault
expect 45 vault
expect 47 vault
expect 62 data
# The count in the dialogs is the kernel's mismatch count.
expect 63 data ": ${mismatch_check:-none}."
expect 64 data ": ${mismatch_repair:-none}."
# The disks of the rebuild records, which their dialogs do not name.
grep -q "event 41 volume data ($data) disk sdb" "$dlog" && ok "41 names sdb" || bad "41 does not name sdb"
grep -q "event 45 volume vault ($vault) disk sdf" "$dlog" && ok "45 names sdf" || bad "45 does not name sdf"
if [ $fail -ne 0 ]; then
  echo "--- corvane-mdraidd"; cat "$dlog"
  echo "--- agent"; tail -n 40 "$out/agent.out"
fi
exit $fail
