#!/usr/bin/env bash
# Screenshots of the nest screen at the window's default and minimum sizes, on a local
# sandbox chain and a scratch keyring. Usage: src/screens/nido/screenshots.sh [build dir] [out dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
out=${2:-$build/shots/nido}
cmake --build "$build" --target zumbelo-nido-shots nido_payment_screen_test >/dev/null
chain=$(mktemp -d /tmp/zumbelo-nido-shots.XXXXXX)
trap 'node "$root/sandbox/devchain.mjs" down --dir "$chain" >/dev/null 2>&1 || true; rm -rf "$chain"' EXIT
node "$root/sandbox/devchain.mjs" up --dir "$chain" >/dev/null
for size in "450 750" "380 500"; do
  # shellcheck disable=SC2086
  QT_QPA_PLATFORM=offscreen "$root/scripts/lib/with-session" \
    "$build/src/screens/nido/zumbelo-nido-shots" "$chain/chain.json" "$out" $size
done
# The payment's dialogs, as the screen test walks through them.
ZUMBELO_SHOTS_DIR="$out" ZUMBELO_DEVCHAIN="$chain/chain.json" QT_QPA_PLATFORM=offscreen \
  "$root/scripts/lib/with-session" "$build/src/screens/nido/nido_payment_screen_test" >/dev/null
