#!/usr/bin/env bash
# The install tree, as `cmake --install` lays it out: installed into a scratch prefix, its desktop
# file and AppStream metainfo validated and tied to one application id, the icons at their sizes,
# and the installed programs started from the prefix (the app offscreen, until its window's QML
# is up). Usage: install_check.sh BUILD_DIR APP_ID VERSION CONTRACT_ADDRESS
set -euo pipefail
build=$1 id=$2 version=$3 contract=$4

scratch=$(mktemp -d /tmp/zumbelo-install-check.XXXXXX)
app_pid=""
cleanup() {
  if [[ -n $app_pid ]]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'echo "FAIL: install_check.sh line $LINENO" >&2' ERR
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/lib/install-deps test installs it)"
done

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "cmake --install"; }
share=$prefix/share
desktop=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml
for f in bin/zumbelo-tool "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
         "share/icons/hicolor/scalable/apps/$id.svg" share/man/man6/zumbelo.6.gz share/man/man1/zumbelo-tool.1.gz \
         share/doc/zumbelo/copyright share/doc/zumbelo/changelog.gz; do
  [[ -s $prefix/$f ]] || fail "not installed: $f"
done
# The game's program: bin/ by default, games/ as Debian wants it (ZUMBELO_INSTALL_GAMEDIR).
app=$(find "$prefix/bin" "$prefix/games" -maxdepth 1 -type f -name zumbelo -perm -u+x 2>/dev/null | head -n1 || true)
[[ -n $app && -x $prefix/bin/zumbelo-tool ]] || fail "programs not installed or not executable"

# Icons: each PNG really is NxN (width and height from the PNG header).
for size in 48 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ -s $png ]] || fail "not installed: $png"
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ $w == "$size" && $h == "$size" ]] || fail "$png is ${w}x${h}, not ${size}x${size}"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/$id.svg" || fail "scalable icon is not an SVG"

# The desktop file and the metainfo: valid, and naming one id, one icon, one program.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[[ -z $out ]] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
# The tree as a software centre reads it: the metainfo with its desktop file and icons.
out=$(appstreamcli validate-tree --pedantic --no-net --no-color "$prefix" 2>&1) || fail "appstreamcli validate-tree: $out"
grep -q '^Icon='"$id"'$' "$desktop" || fail "desktop file's Icon is not $id"
grep -q '^StartupWMClass='"$id"'$' "$desktop" || fail "desktop file's StartupWMClass is not $id"
exec_prog=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
case $exec_prog in
  zumbelo) [[ $app == "$prefix/bin/zumbelo" ]] ;;
  /*) [[ $exec_prog == */"${app#"$prefix"/}" ]] ;;
  *) false ;;
esac || fail "desktop file's Exec ($exec_prog) is not the installed program ($app)"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo does not launch $id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
for what in '<summary>' '<summary xml:lang="es">' '<description>' '<p xml:lang="es">' '<content_rating type="oars-1.1">' '<screenshot type="default">'; do
  grep -qF "$what" "$metainfo" || fail "metainfo lacks $what"
done
for shot in $(sed -n 's|.*<image[^>]*>[^<]*/\([^/<]*\.png\)</image>.*|\1|p' "$metainfo"); do
  [[ -f $(dirname "$0")/screenshots/$shot ]] || fail "screenshot $shot is not in packaging/screenshots"
done

# The installed companion works from the prefix: usage, and a wallet from a known phrase.
"$prefix/bin/zumbelo-tool" --help | grep -q '^Uso: zumbelo-tool' || fail "zumbelo-tool --help"
echo "test test test test test test test test test test test junk" | "$prefix/bin/zumbelo-tool" wallet-from-phrase |
  grep -qi '"publicAddress":"0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"' || fail "zumbelo-tool wallet-from-phrase"

# The installed app carries the contract address it was configured with.
ZUMBELO_ADDR=$contract perl -0777 -ne 'BEGIN { $a = join("", map { "$_\0" } split(//, $ENV{ZUMBELO_ADDR})) }
  exit(index($_, $a) >= 0 ? 0 : 1)' "$app" || fail "installed zumbelo does not hold $contract"

# The installed app, offscreen, in a scratch home: it takes its lock (named by the id) and loads
# the window's QML (the system's QtQuick plugins mapped), and stays up.
home=$scratch/home runtime=$scratch/runtime
mkdir -p "$home" && mkdir -m 700 "$runtime"
env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_DATA_DIRS="$share:/usr/share" QT_QPA_PLATFORM=offscreen \
    ${DBUS_SESSION_BUS_ADDRESS:+DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"} \
    "$app" >"$scratch/app.log" 2>&1 &
app_pid=$!
up=""
for _ in $(seq 1 300); do
  kill -0 "$app_pid" 2>/dev/null || break
  if [[ -e $runtime/$id.lock ]] && grep -q '/qml/QtQuick/Controls/' "/proc/$app_pid/maps" 2>/dev/null; then
    up=yes; break
  fi
  sleep 0.1
done
[[ -n $up ]] || { cat "$scratch/app.log" >&2; fail "installed zumbelo did not come up (lock $id.lock and QtQuick.Controls)"; }
sleep 1
kill -0 "$app_pid" 2>/dev/null || { cat "$scratch/app.log" >&2; fail "installed zumbelo exited"; }
! grep -qi 'failed to load\|module .* is not installed' "$scratch/app.log" || { cat "$scratch/app.log" >&2; fail "QML errors"; }
echo "install tree of $id $version: OK"
