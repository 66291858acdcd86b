#!/usr/bin/env bash
# check_installed_tree.sh BUILD_DIR VERSION: installs the build into a scratch prefix and
# checks the tree a desktop expects: the program, a desktop entry with a reverse-DNS id,
# hicolor icons at their sizes, and AppStream metadata that the validators accept.
set -euo pipefail
build=$1
version=$2
id=app.blorptastic.Blorptastic

scratch=$(mktemp -d /tmp/blorp-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

[ -x "$prefix/bin/blorptastic" ] || fail "no bin/blorptastic"
desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$desktop" ] || fail "no desktop entry $id.desktop"
[ -f "$metainfo" ] || fail "no metainfo $id.metainfo.xml"

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejects the metainfo"
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli rejects the installed tree"

grep -qx "Exec=blorptastic" "$desktop" || fail "the entry does not start blorptastic"
grep -qx "Icon=$id" "$desktop" || fail "the entry does not name the icon $id"

# Every size a launcher asks for, as a PNG of exactly that size.
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done

# The drawing itself, for any other size.
svg=$prefix/share/icons/hicolor/scalable/apps/$id.svg
[ -f "$svg" ] || fail "no scalable icon"
grep -q "<svg" "$svg" || fail "the scalable icon is not an SVG"

# One version everywhere: the program, the release in the metadata.
out=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/blorptastic" --version)
[ "$out" = "Blorptastic $version" ] || fail "--version says '$out'"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
grep -q "8420" "$metainfo" || fail "the metainfo does not name the remote-control port"
grep -q "<screenshot" "$metainfo" || fail "the metainfo has no screenshot"
grep -q "<content_rating" "$metainfo" || fail "the metainfo has no content rating"

echo "installed tree OK: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
