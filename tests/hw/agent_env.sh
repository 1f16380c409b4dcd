# Sourced inside the VM (busybox sh) by the hw scripts that run the agent: a root folder for it
# with the settings key and statistics kept on this machine, and a private message bus.
#
#   agent_env_start OUTDIR
#
# Sets root (the agent's CORVANE_ROOT) and bus (the bus daemon's pid) and exports
# DBUS_SESSION_BUS_ADDRESS; the bus daemon's errors go to OUTDIR/dbus.err.
agent_env_start() {
  root=/tmp/corvane
  mkdir -p $root/var/log/corvane $root/var/lib/corvane $root/run/corvane $root/home/.config/corvane
  cp /opt/hw/share/PasswordScrambling.plist $root/var/lib/corvane/
  cat >$root/var/lib/corvane/StatisticsServices.plist <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>AnalyticsServiceURL</key><string>https://127.0.0.1:9</string>
  <key>DiskStatisticsServiceURL</key><string>https://127.0.0.1:9</string>
</dict></plist>
PLIST
  cat >/tmp/bus.conf <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=/tmp/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file=/tmp/bus.conf --nofork --print-address=1 >/tmp/bus.address 2>"$1/dbus.err" &
  bus=$!
  n=0
  while [ ! -s /tmp/bus.address ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
  DBUS_SESSION_BUS_ADDRESS="$(head -n 1 /tmp/bus.address)"
  export DBUS_SESSION_BUS_ADDRESS
}
