#!/usr/bin/env bash
# Prints Debian's system bus configuration (/usr/share/dbus-1/system.conf) adapted to a private
# bus run by the test: listening on SOCKET, in the foreground as the calling user, without the
# activation helper and syslog, and with the policies of POLICY_DIR in place of the machine's.
#   system-bus-config.sh SOCKET POLICY_DIR > bus.conf
set -euo pipefail
socket=${1:?socket path}
policies=${2:?policy folder}
source=/usr/share/dbus-1/system.conf
[ -f "$source" ] || { echo "system-bus-config.sh: $source is missing (package dbus)" >&2; exit 1; }
grep -q '<listen>unix:path=/run/dbus/system_bus_socket</listen>' "$source" \
    || { echo "system-bus-config.sh: $source does not listen where expected" >&2; exit 1; }
sed -e "s|<listen>unix:path=/run/dbus/system_bus_socket</listen>|<listen>unix:path=$socket</listen>|" \
    -e '/<user>messagebus<\/user>/d' -e '/<fork\/>/d' -e '/<pidfile>/d' -e '/<syslog\/>/d' \
    -e '/<servicehelper>/d' -e '/<standard_system_servicedirs\/>/d' \
    -e "s|<includedir>system.d</includedir>|<includedir>$policies</includedir>|" \
    -e '/<includedir>\/etc\/dbus-1\/system.d<\/includedir>/d' \
    -e '/<include ignore_missing="yes">\/etc\/dbus-1\/system/d' \
    "$source"
