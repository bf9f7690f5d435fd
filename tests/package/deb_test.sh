#!/usr/bin/env bash
# The Debian package of the publisher's tools as a publisher gets it: built by CPack from
# this build folder, unpacked (dpkg-deb -x) into a folder of its own, and run from there;
# and the engine's component as `cmake --install` puts it.
# Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb="$work/out/orvane-feed_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work/out")"

# What the tool needs at run time comes with it: the libraries it links and rclone.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in rclone libssl3 libcurl4 libgcrypt20; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done

dpkg-deb -x "$deb" "$work/root"
tool="$work/root/usr/bin/orvane-feed"
for program in orvane-feed orvane-notices orvane-feed-release; do
  [ -x "$work/root/usr/bin/$program" ] || fail "no usr/bin/$program in: $(dpkg-deb -c "$deb")"
done
[ -s "$work/root/usr/share/doc/orvane-feed/ci/github-publish.yml" ] || fail "no CI recipes in the package"
[ -s "$work/root/usr/share/doc/orvane-feed/third-party-notices.txt" ] || fail "no notices in the package"
# Nothing of this machine's build folder is named inside (no run path into it).
if readelf -d "$tool" | grep -qE 'R(UN)?PATH'; then fail "a run path: $(readelf -d "$tool" | grep -E 'R(UN)?PATH')"; fi

first=$("$tool" --version | head -n 1)
[ "$first" = "orvane-feed $version" ] || fail "--version printed '$first'"
"$tool" keygen "$work/feed.key" >"$work/keygen.out" || fail "keygen"
[ "$(stat -c %a "$work/feed.key")" = 600 ] || fail "the key is not 0600"
grep -q '^ORVANE_FEED_KEY_HEX=2d2d2d2d2d424547494e205055424c4943204b4559' "$work/keygen.out" || fail "keygen printed: $(cat "$work/keygen.out")"
"$tool" public "$work/feed.key" | cmp -s - "$work/keygen.out" || fail "public of the new key differs from what keygen printed"

# The engine for core launchers installs beside it in the usual places.
cmake --install "$build" --component engine --prefix "$work/engine" >/dev/null || fail "cmake --install of the engine"
for file in lib/liborvane_engine.a lib/liborvane_engine.so include/orvane/engine.h bin/orvane-update; do
  [ -f "$work/engine/$file" ] || fail "the engine's install lacks $file"
done
[ "$("$work/engine/bin/orvane-update" --version | head -n 1)" = "orvane-update $version" ] || fail "orvane-update --version"
echo "the package $(basename "$deb") installs, and its orvane-feed runs; the engine installs"
