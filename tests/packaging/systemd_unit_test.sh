#!/bin/sh
# systemd_unit_test.sh UNIT PROGRAM: systemd-analyze verify finds nothing to
# say about the unit the Debian package installs.
#
# The unit starts /usr/bin/talvane, which a build machine need not have, so a
# copy that starts the built PROGRAM is verified instead; everything else is
# the unit as shipped. systemd-analyze turns a misspelt key or a bad value
# into a warning with status 0, so any output fails the test.
#
# Containers and minimal machines often have no systemd: without
# systemd-analyze the test is skipped (status 77), in continuous integration
# too, where the package check still proves the unit is in the package.
set -eu
unit=$1 program=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd_unit_test: skipped: systemd-analyze is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$unit")
grep -q '^ExecStart=/usr/bin/talvane serve ' "$unit" || { echo "FAILED: $unit does not start /usr/bin/talvane serve"; exit 1; }
sed "s|^ExecStart=/usr/bin/talvane |ExecStart=$program |" "$unit" >"$work/$name"
status=0
output=$(systemd-analyze verify --man=no "$work/$name" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
  echo "FAILED: systemd-analyze verify $name: status $status"
  echo "$output"
  exit 1
fi
echo "systemd_unit_test: $name verifies cleanly"
