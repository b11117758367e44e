#!/usr/bin/env bash
# Builds the Debian package from the build folder, checks it with lintian and by its contents, unpacks it
# into a throwaway root, and runs the unpacked program unattended on the demo world from a folder without
# tools/, as a user starting it from the menu would: it must work in its per-user folder and save the
# report in the documents folder.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d /tmp/ostrel-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/ostrel_*_amd64.deb)

lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
if grep -q '^E: ' "$work/lintian.log"; then
  cat "$work/lintian.log"
  fail "lintian reports errors"
fi

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for file in ./usr/bin/ostrel ./usr/bin/ostrelctl ./usr/bin/ostrel-report ./usr/bin/ostrel-update-server ./usr/bin/ostrel-debug-write \
  "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/ostrel/libostrel_hwinfo.so" \
  ./usr/share/ostrel/fw_update_tools_map.xml ./usr/lib/udev/rules.d/70-velmora-usb3.rules \
  ./usr/lib/udev/rules.d/70-velmora-usb3-group.rules ./usr/share/applications/ostrel.desktop \
  ./usr/share/icons/hicolor/scalable/apps/ostrel.svg ./usr/share/metainfo/com.velmora.Ostrel.metainfo.xml \
  ./usr/share/man/man1/ostrel.1.gz ./usr/share/man/man1/ostrelctl.1.gz ./usr/share/man/man1/ostrel-report.1.gz \
  ./usr/share/bash-completion/completions/ostrelctl ./usr/share/doc/ostrel/copyright \
  ./usr/share/doc/ostrel/changelog.gz; do
  grep -qxF "$file" "$work/contents" || fail "the package lacks $file"
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "the dependencies were not computed"
for script in postinst postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$script" | sh -n || fail "$script is no shell script"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/ostrel.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.velmora.Ostrel.metainfo.xml" >"$work/appstream.log" ||
  { cat "$work/appstream.log"; fail "the AppStream metadata is not valid"; }
for size in 16 32 48 64 128 256; do
  [ -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/ostrel.png" ] || fail "no ${size} px icon"
done
home="$work/home"
mkdir -p "$home/Documents" "$work/start"
cd "$work/start"
env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen OSTREL_PROMPTS=yes \
  OSTREL_SIM="$source_dir/demo/scenario.xml" OSTREL_UPDATE_HOST=127.0.0.1:1 XDG_RUNTIME_DIR="$work" \
  timeout 120 "$root/usr/bin/ostrel" -hide_ui -save_diag -autoclose >"$work/printed.txt" 2>&1 ||
  { cat "$work/printed.txt"; fail "the installed program failed"; }
report="$home/Documents/ostrel_report.xml"
[ -f "$report" ] || { cat "$work/printed.txt"; fail "no report in the documents folder"; }
xmllint --noout "$report" || fail "the report is no well-formed XML"
grep -q '<value>RL031MC</value>' "$report" || fail "the report lists no demo camera"
grep -q '<NodeName>' "$report" || fail "the report has no hardware report (the installed library was not used)"
env -i PATH=/usr/bin:/bin "$root/usr/bin/ostrel-report" "$report" -o "$work/report.html" >/dev/null ||
  fail "the installed ostrel-report did not write the report's page"
grep -q 'RL031MC' "$work/report.html" || fail "the report's page lists no demo camera"
env -i PATH=/usr/bin:/bin HOME="$home" OSTREL_SIM="$source_dir/demo/scenario.xml" OSTREL_UPDATE_HOST=127.0.0.1:1 \
  XDG_RUNTIME_DIR="$work" timeout 120 "$root/usr/bin/ostrelctl" --json list >"$work/list.json" ||
  fail "the installed ostrelctl failed"
grep -q '"model": "RL031MC"' "$work/list.json" || fail "the installed ostrelctl lists no demo camera"
state="$home/.local/state/ostrel"
[ "$(readlink "$state/tools/libostrel_hwinfo.so")" = \
  "$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/ostrel/libostrel_hwinfo.so" ] ||
  fail "the per-user tools/ does not link to the installed library"
[ -d "$state/temp" ] || fail "the per-user folder has no temp/"
[ ! -e "$work/start/tools" ] && [ ! -e "$work/start/ostrel_report.xml" ] ||
  fail "the program wrote into the folder it was started from"
echo "package test: $(basename "$deb") passes lintian, holds $(wc -l <"$work/contents") entries, and runs"
