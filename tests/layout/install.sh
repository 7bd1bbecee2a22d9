#!/usr/bin/env bash
# The installed player works on its own: the build is installed into a
# staging prefix and an example movie plays from there, finding the
# plug-in and the platform libraries in the installed layout; then the
# Debian package holds the same layout and names its dependencies.
#   install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

fail() { echo "install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$stage/usr" >/dev/null
for f in bin/kelvora lib/kelvora/libkelvora-parallel.so lib/kelvora/libkelvora-gdi.so lib/kelvora/libkelvora-capture.so lib/kelvora/xtras/Kelvora.x32 \
         share/kelvora/examples/track.ls share/doc/kelvora/README.md share/doc/kelvora/docs/guide.md \
         share/doc/kelvora/docs/track.png; do
  [[ -f "$stage/usr/$f" ]] || fail "the install has no $f"
done
# Nothing of the build tree is used: its libraries are not on the paths
# the installed files search.
if readelf -d "$stage/usr/bin/kelvora" "$stage/usr/lib/kelvora/xtras/Kelvora.x32" | grep -q "$build"; then
  fail "an installed file searches the build tree"
fi
# Besides $ORIGIN, which needs /proc, the player searches the package's
# absolute library folder.
readelf -d "$stage/usr/bin/kelvora" | grep -q 'R.*PATH.*:/usr/lib/kelvora' || fail "the player has no absolute library path"
(cd "$stage" && env -u KELVORA_XTRAS usr/bin/kelvora run usr/share/kelvora/examples/track.ls --source scene \
  --headless --frames 20 --step --snapshot "$stage/track.png" >"$stage/out" 2>"$stage/err") ||
  fail "the installed player failed: $(cat "$stage/err")"
grep -q 'point(' "$stage/out" || fail "the example tracked nothing: $(cat "$stage/out")"
[[ -s "$stage/track.png" ]] || fail "no snapshot"
# The plug-in it loaded is the installed one.
env -u KELVORA_XTRAS "$stage/usr/bin/kelvora" methods >"$stage/methods" || fail "methods failed"
grep -q 'TrackColors' "$stage/methods" || fail "the installed player found no plug-in"

# scripts/install puts the same player on PATH from a prefix of the
# user's own, no root needed.
root=$(cd "$(dirname "$0")/../.." && pwd)
PREFIX="$stage/home/.local" BUILD="$build" bash "$root/scripts/install" --no-build >"$stage/install.out" 2>&1 ||
  fail "scripts/install failed: $(cat "$stage/install.out")"
grep -q "not on PATH" "$stage/install.out" || fail "scripts/install did not say its bin is off PATH: $(cat "$stage/install.out")"
(cd "$stage" && PATH="$stage/home/.local/bin:$PATH" env -u KELVORA_XTRAS kelvora methods >"$stage/methods2") ||
  fail "kelvora from PATH failed"
grep -q 'TrackColors' "$stage/methods2" || fail "the player scripts/install put on PATH found no plug-in"

# The Debian package: the same files under /usr, and its dependencies.
(cd "$stage" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$stage/package" >/dev/null) || fail "cpack failed"
deb=$(ls "$stage"/package/kelvora_*.deb) || fail "cpack made no package"
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/kelvora usr/lib/kelvora/xtras/Kelvora.x32 usr/lib/kelvora/libkelvora-capture.so \
         usr/share/kelvora/examples/track.ls; do
  grep -q " \./$f\$" <<<"$contents" || fail "the package has no $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libavformat libsdl2 libpng16 libcairo2; do
  grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done

# A plug-in missing or damaged (an upgrade cut short) fails the run with
# status 1, which the service unit starts again, not 2, a script's fault.
for damage in "rm" "truncate -s 100"; do
  cp "$stage/usr/lib/kelvora/xtras/Kelvora.x32" "$stage/Kelvora.x32.saved"
  $damage "$stage/usr/lib/kelvora/xtras/Kelvora.x32"
  status=0
  (cd "$stage" && env -u KELVORA_XTRAS usr/bin/kelvora run usr/share/kelvora/examples/track.ls --source scene \
    --headless --frames 5 --step >"$stage/out" 2>"$stage/err") || status=$?
  [[ $status -eq 1 ]] || fail "with the plug-in damaged ($damage) the run ended with $status, not 1: $(cat "$stage/err")"
  grep -q 'no xtra named "Kelvora" is loaded' "$stage/err" || fail "no word of the missing plug-in: $(cat "$stage/err")"
  cp "$stage/Kelvora.x32.saved" "$stage/usr/lib/kelvora/xtras/Kelvora.x32"
done
