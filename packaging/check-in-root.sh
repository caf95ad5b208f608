#!/bin/sh
# Runs inside a scratch Debian 12 root (scripts/package --check): installs the package with apt,
# with its dependencies and without recommendations (the root's apt takes none), so what the
# package depends on must be enough; starts the installed programs, then purges the package and
# finds none of its files left.
# Usage: check-in-root.sh PACKAGE.deb
set -eu
deb=$1
id=org.zumbelo.zumbelo
export DEBIAN_FRONTEND=noninteractive
echo "-- apt-get install $deb"
apt-get update -qq
apt-get install -y -qq --no-install-recommends "$deb" >/tmp/apt-install.log 2>&1 || { cat /tmp/apt-install.log; exit 1; }
grep -c '^Setting up' /tmp/apt-install.log | sed 's/^/   packages set up: /'
dpkg -L zumbelo | sort > /tmp/zumbelo.files
while read -r f; do if [ -f "$f" ]; then echo "   $f"; fi; done < /tmp/zumbelo.files

echo "-- zumbelo-tool --help"
zumbelo-tool --help | head -n 3

# The game as the menu starts it: the desktop file's Exec line.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/$id.desktop)
echo "-- $exec_line (the menu entry's command, offscreen)"
mkdir -p /tmp/home /tmp/runtime && chmod 700 /tmp/runtime
env -i PATH=/usr/bin:/bin HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen \
  $exec_line >/tmp/app.log 2>&1 &
pid=$!
up=""
i=0
while [ $i -lt 300 ]; do
  kill -0 $pid 2>/dev/null || break
  if [ -e /tmp/runtime/$id.lock ] && grep -q '/qml/QtQuick/Controls/' /proc/$pid/maps 2>/dev/null; then
    up=yes; break
  fi
  sleep 0.1; i=$((i + 1))
done
sleep 2
if [ -z "$up" ] || ! kill -0 $pid 2>/dev/null; then
  echo "   zumbelo did not come up:"; cat /tmp/app.log; exit 1
fi
echo "   running as pid $pid: lock /tmp/runtime/$id.lock, QML modules loaded:"
grep -o '/usr/lib/[^ ]*/qml/[^ ]*\.so' /proc/$pid/maps | sort -u | sed 's/^/     /'
if [ -s /tmp/app.log ]; then echo "   its output:"; sed 's/^/     /' /tmp/app.log; fi
kill $pid; wait $pid 2>/dev/null || true

echo "-- apt-get purge zumbelo"
apt-get purge -y -qq zumbelo >/dev/null
left=0
while read -r f; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then echo "   left behind: $f"; left=1; fi
done < /tmp/zumbelo.files
dpkg -s zumbelo >/dev/null 2>&1 && { echo "   still registered with dpkg"; left=1; }
[ $left = 0 ] || exit 1
echo "   no file of the package is left"
