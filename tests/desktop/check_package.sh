#!/usr/bin/env bash
# check_package.sh BUILD_DIR VERSION SOURCE_DIR: builds the .deb with CPack and checks it:
# its files (program, desktop entry, icons, metainfo, copyright, changelog) and nothing else,
# its version, description and dependencies, what lintian says, no trace of the build
# machine's paths, that apt can resolve it, and that the packaged program loads all 112 clips
# with the source and build trees out of sight.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
source=$(cd "$3" && pwd)
id=app.blorptastic.Blorptastic

scratch=$(mktemp -d /tmp/blorp-package-XXXXXX)
cleanup() {
  if [ -n "${app_pid:-}" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/out/*.deb)
[ "$(basename "$deb")" = "blorptastic_${version}_$(dpkg --print-architecture).deb" ] || fail "unexpected name $deb"

# The files, exactly.
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort >"$scratch/files"
{
  echo ./usr/bin/blorptastic
  for size in 128 16 22 24 256 32 48 64; do echo "./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"; done
  echo "./usr/share/icons/hicolor/scalable/apps/$id.svg"
  echo "./usr/share/applications/$id.desktop"
  echo "./usr/share/metainfo/$id.metainfo.xml"
  echo ./usr/share/doc/blorptastic/copyright
  echo ./usr/share/doc/blorptastic/changelog.gz
} | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" || fail "the package's files differ from the expected list"

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = blorptastic ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libsndfile1 libsoxr0 libpipewire-0.3-0 libpulse0 libavahi-client3 libzip4 libc6 qt6-qpa-plugins; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
done

# The long description says more than the synopsis, without repeating it.
description=$(dpkg-deb -f "$deb" Description)
synopsis=$(head -n1 <<<"$description")
long=$(tail -n +2 <<<"$description")
[ -n "$long" ] || fail "no long description"
if grep -qiF -- "$synopsis" <<<"$long"; then fail "the long description repeats the synopsis '$synopsis'"; fi

# Lintian finds no error (its warnings are shown, not fatal).
lintian_status=0
lintian --fail-on error --no-tag-display-limit "$deb" >"$scratch/lintian.log" 2>&1 || lintian_status=$?
grep -v 'root privileges' "$scratch/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

# The copyright file is in Debian's machine-readable format.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/blorptastic/copyright)
head -n1 <<<"$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file does not name its format"
grep -q '^Files: \*$' <<<"$copyright" || fail "the copyright file covers not every file"

# No path of the build machine in the package's files, names or the program itself.
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"
for path in "$source" "$build"; do
  if grep -rqF "$path" "$scratch/root" "$scratch/control"; then
    grep -rlF "$path" "$scratch/root" "$scratch/control" >&2
    fail "the package mentions $path"
  fi
done

# apt can resolve the dependencies on this Debian.
apt-get install --simulate -qq "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt cannot install it"; }

out=$(QT_QPA_PLATFORM=offscreen "$scratch/root/usr/bin/blorptastic" --version)
[ "$out" = "Blorptastic $version" ] || fail "--version says '$out'"

# The packaged program on its own: every clip is read from inside it (a clip whose asset
# cannot be read gets no waveform in the preferences store). The source and build trees
# are hidden by a private mount namespace where one can be made.
home=$scratch/home
mkdir -p "$home/.config" "$home/run"
chmod 700 "$home/run"
# Always started in the background: exec makes $! the program itself, so cleanup can end it.
run_packaged() {
  exec env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen BLORP_AUDIO_OUTPUT=silent \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/blorptastic-test-bus "$@"
}
if unshare --mount --map-root-user true 2>/dev/null; then
  hide="mount -t tmpfs none '$source'"
  case "$build/" in "$source"/*) ;; *) hide="$hide && mount -t tmpfs none '$build'" ;; esac
  run_packaged unshare --mount --map-root-user \
    sh -c "{ $hide; } || echo 'cannot hide the build tree' >&2; exec '$scratch/root/usr/bin/blorptastic'" \
    >"$scratch/app.log" 2>&1 &
else
  echo "no mount namespace here: the build tree stays visible"
  run_packaged "$scratch/root/usr/bin/blorptastic" >"$scratch/app.log" 2>&1 &
fi
app_pid=$!
conf=$home/.config/Blorptastic/Blorptastic.conf
count=0
for _ in $(seq 600); do
  count=$(grep -c '^waveform_v6_' "$conf" 2>/dev/null || true)
  [ "${count:-0}" -ge 112 ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$scratch/app.log" >&2; fail "the packaged program exited"; }
  sleep 0.2
done
[ "${count:-0}" -eq 112 ] || { cat "$scratch/app.log" >&2; fail "only ${count:-0} of 112 clips were loaded"; }

echo "package OK: $(basename "$deb"), $(stat -c %s "$deb") bytes"
