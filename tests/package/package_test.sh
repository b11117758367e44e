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
if grep -q '^[EW]: ' "$work/lintian.log"; then
  cat "$work/lintian.log"
  fail "lintian reports errors or warnings"
fi

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for file in ./usr/bin/ostrel ./usr/bin/ostrelctl ./usr/bin/ostrel-report ./usr/bin/ostrel-update-server \
  "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/ostrel/libostrel_hwinfo.so" \
  ./usr/share/ostrel/fw_update_tools_map.xml ./usr/lib/udev/rules.d/70-velmora-usb3.rules \
  ./usr/share/doc/ostrel/examples/70-velmora-usb3-group.rules ./usr/share/doc/ostrel/examples/README.udev \
  ./usr/share/ostrel/ostrelctl.schema.json ./usr/share/man/man1/ostrel-update-server.1.gz \
  ./usr/share/applications/ostrel.desktop \
  ./usr/share/icons/hicolor/scalable/apps/ostrel.svg ./usr/share/metainfo/com.velmora.Ostrel.metainfo.xml \
  ./usr/share/man/man1/ostrel.1.gz ./usr/share/man/man1/ostrelctl.1.gz ./usr/share/man/man1/ostrel-report.1.gz \
  ./usr/share/bash-completion/completions/ostrelctl ./usr/share/doc/ostrel/copyright \
  ./usr/share/doc/ostrel/changelog.gz ./usr/lib/systemd/system/ostrel-watch.service \
  ./usr/lib/systemd/system/ostrel-watch.timer ./usr/libexec/ostrel/ostrel-watch \
  ./usr/lib/sysusers.d/ostrel.conf ./usr/lib/tmpfiles.d/ostrel.conf; do
  grep -qxF "$file" "$work/contents" || fail "the package lacks $file"
done
for file in ./usr/bin/ostrel-debug-write ./usr/lib/udev/rules.d/70-velmora-usb3-group.rules; do
  ! grep -qxF "$file" "$work/contents" || fail "the package holds $file"
done
# The manual pages' FILES name what the package installs (the publisher key only when it carries one).
for page in "$source_dir"/packaging/*.1; do
  while read -r path; do
    if [ "$path" = /etc/ostrel/publisher_key.pem ] && ! grep -qxF ./etc/ostrel/ "$work/contents"; then
      continue
    fi
    grep -qxF ".$path" "$work/contents" || fail "$(basename "$page") names $path, which the package does not install"
  done < <(awk '/^\.SH/{p=($0==".SH FILES")} p && tp && /^\.I \//{print $2} {tp=($0==".TP")}' "$page" | sed 's/\\-/-/g')
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "the dependencies were not computed"
for script in postinst postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$script" | sh -n || fail "$script is no shell script"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
# One version everywhere: the package, both programs, the manual pages, the AppStream metadata, the report.
version=$(dpkg-deb -f "$deb" Version)
[ "$("$root/usr/bin/ostrelctl" --version)" = "ostrelctl (Ostrel) $version" ] &&
  [ "$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/ostrel" --version)" = "Ostrel $version" ] ||
  fail "the programs' versions are not the package's $version"
for page in ostrel ostrelctl ostrel-report ostrel-update-server; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | head -n 1 | grep -qF "\"Ostrel $version\"" ||
    fail "the manual page $page(1) names another version than $version"
done
grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/com.velmora.Ostrel.metainfo.xml" ||
  fail "the AppStream metadata names another version than $version"
desktop-file-validate "$root/usr/share/applications/ostrel.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.velmora.Ostrel.metainfo.xml" >"$work/appstream.log" ||
  { cat "$work/appstream.log"; fail "the AppStream metadata is not valid"; }
for size in 16 32 48 64 128 256; do
  [ -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/ostrel.png" ] || fail "no ${size} px icon"
done
home="$work/home"
mkdir -p "$home/Documents" "$work/start"
cd "$work/start"
# No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: as over ssh, from cron or a service.
env -i PATH=/usr/bin:/bin HOME="$home" OSTREL_PROMPTS=yes \
  OSTREL_SIM="$source_dir/demo/scenario.xml" OSTREL_UPDATE_HOST=127.0.0.1:1 XDG_RUNTIME_DIR="$work" \
  timeout 120 "$root/usr/bin/ostrel" -hide_ui -save_diag -autoclose >"$work/printed.txt" 2>&1 ||
  { cat "$work/printed.txt"; fail "the installed program failed"; }
grep -qF "The diagnostic report was written to $home/Documents/ostrel_report.xml" "$work/printed.txt" ||
  { cat "$work/printed.txt"; fail "the run does not say where its report is"; }
# The working folder is reached through an open descriptor; what the run shows names it as the user knows it.
! grep -F '/proc/self/fd' "$work/printed.txt" || fail "the run shows a descriptor's name for a path"
report="$home/Documents/ostrel_report.xml"
[ -f "$report" ] || { cat "$work/printed.txt"; fail "no report in the documents folder"; }
xmllint --noout "$report" || fail "the report is no well-formed XML"
grep -q '<value>RL031MC</value>' "$report" || fail "the report lists no demo camera"
grep -qF "<ostrel_version>V$version</ostrel_version>" "$report" || fail "the report names another version"
grep -q '<NodeName>' "$report" || fail "the report has no hardware report (the installed library was not used)"
! grep -F '/proc/self/fd' "$report" || fail "the report shows a descriptor's name for a path"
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
# Runs the installed program unattended on the demo world from the folder $1 with HOME $2 and further
# environment and options; prints its exit code.
run_installed() {
  local from=$1 home_folder=$2
  shift 2
  (cd "$from" && env -i PATH=/usr/bin:/bin HOME="$home_folder" OSTREL_PROMPTS=yes \
    OSTREL_SIM="$source_dir/demo/scenario.xml" OSTREL_UPDATE_HOST=127.0.0.1:1 XDG_RUNTIME_DIR="$work" "$@" \
    >"$work/printed.txt" 2>&1) && echo 0 || echo $?
}

# Nothing of the folder it was started from runs or steers it: a shared sticky folder (as /tmp) where
# another user left tools/ with a library whose constructor leaves a marker, and planted definitions.
if [ "$(id -u)" = 0 ]; then
  shared="$work/shared"
  mkdir -m 1777 "$shared"
  mkdir "$shared/tools"
  printf '#include <stdio.h>\n__attribute__((constructor)) static void planted(void) {\n  FILE* f = fopen("%s", "w");\n  if (f) fclose(f);\n}\n' \
    "$work/marker" >"$work/planted.c"
  cc -shared -fPIC -o "$shared/tools/libostrel_hwinfo.so" "$work/planted.c"
  echo '<planted/>' >"$shared/tools/fw_update_tools_map.xml"
  chown -R 65534:65534 "$shared/tools"
  rm -f "$home/Documents/ostrel_report.xml"
  code=$(run_installed "$shared" "$home" timeout 120 "$root/usr/bin/ostrel" -hide_ui -save_diag -autoclose)
  [ "$code" = 0 ] || { cat "$work/printed.txt"; fail "the installed program failed from a shared folder"; }
  [ ! -e "$work/marker" ] || fail "the installed program ran a library from the folder it was started from"
  grep -q '<NodeName>' "$home/Documents/ostrel_report.xml" ||
    fail "started from a shared folder, the report has no hardware report"
  code=$(run_installed "$shared" "$home" timeout 120 "$root/usr/bin/ostrelctl" list)
  [ "$code" = 0 ] && [ ! -e "$work/marker" ] || fail "ostrelctl ran a library from the folder it was started from"
fi
# A working folder of root's whose parent belongs to another user, who exchanges it for a folder of their own
# with a planted library again and again while the run starts: the run refuses the folder and loads nothing.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  race="$work/race"
  mkdir -m 755 "$race" && mkdir -m 700 "$race/work" && mkdir -p "$race/theirs/tools"
  cp "$shared/tools/libostrel_hwinfo.so" "$race/theirs/tools/"
  chown 65534:65534 "$race" && chown -R 65534:65534 "$race/theirs"
  chmod 711 "$work"
  setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c '
import ctypes, sys, time
libc = ctypes.CDLL(None, use_errno=True)
a, b = (sys.argv[1] + "/work").encode(), (sys.argv[1] + "/theirs").encode()
end = time.time() + 30
while time.time() < end:
    libc.renameat2(-100, a, -100, b, 2)  # RENAME_EXCHANGE
    time.sleep(0.001)
' "$race" &
  exchanger=$!
  for tool in ostrel ostrelctl; do
    args=(-hide_ui -save_diag -autoclose)
    [ "$tool" = ostrelctl ] && args=(list)
    code=$(run_installed "$work/start" "$home" OSTREL_WORKDIR="$race/work" timeout 60 "$root/usr/bin/$tool" "${args[@]}")
    [ "$code" = 6 ] && grep -q "belongs to another user" "$work/printed.txt" ||
      { cat "$work/printed.txt"; fail "$tool took a working folder another user can swap: exit $code"; }
  done
  kill "$exchanger" 2>/dev/null || true
  wait "$exchanger" 2>/dev/null || true
  chmod 700 "$work"
  [ ! -e "$work/marker" ] || fail "the installed program ran a library another user swapped in"
fi
mkdir -p "$home/tools"
rm -f "$home/Documents/ostrel_report.xml"
code=$(run_installed "$home" "$home" timeout 120 "$root/usr/bin/ostrel" -hide_ui -save_diag -autoclose)
[ "$code" = 0 ] && grep -q '<NodeName>' "$home/Documents/ostrel_report.xml" ||
  { cat "$work/printed.txt"; fail "started from a home with an empty tools/, the run lost its hardware report"; }

# The window needs a display: without one and without -hide_ui it says so and ends with its own code.
code=$(run_installed "$work/start" "$home" timeout 60 "$root/usr/bin/ostrel")
[ "$code" = 7 ] && grep -q 'no display' "$work/printed.txt" || { cat "$work/printed.txt"; fail "no display: exit $code"; }

# No silent fallbacks: each unusable place its message and exit code, and nothing in the start folder.
touch "$work/a-file"
check_refusal() {  # expected code, expected text, then the run
  local expected=$1 text=$2
  shift 2
  code=$("$@")
  [ "$code" = "$expected" ] && grep -qF "$text" "$work/printed.txt" ||
    { cat "$work/printed.txt"; fail "expected exit $expected and '$text', got $code"; }
  [ -z "$(ls -A "$work/start")" ] || fail "something was written into the start folder: $(ls -A "$work/start")"
}
check_refusal 6 "HOME is not set" \
  run_installed "$work/start" "" timeout 60 "$root/usr/bin/ostrel" -hide_ui -save_diag -autoclose
check_refusal 6 "cannot be used" \
  run_installed "$work/start" "$home" XDG_STATE_HOME="$work/a-file" timeout 60 "$root/usr/bin/ostrel" -hide_ui -save_diag -autoclose
check_refusal 6 "cannot be used" \
  run_installed "$work/start" "$home" XDG_STATE_HOME="$work/a-file" timeout 60 "$root/usr/bin/ostrelctl" list
# A metrics run that cannot use its working folder still says so in its file, with the time.
mkdir -p "$work/metrics"
check_refusal 6 "cannot be used" \
  run_installed "$work/start" "$home" XDG_STATE_HOME="$work/a-file" timeout 60 "$root/usr/bin/ostrelctl" metrics --textfile "$work/metrics"
grep -qx 'ostrel_scan_success 0' "$work/metrics/ostrel.prom" &&
  grep -qF 'ostrel_scan_failure_info{reason="working_folder"} 1' "$work/metrics/ostrel.prom" &&
  grep -q '^ostrel_last_scan_timestamp_seconds [0-9]' "$work/metrics/ostrel.prom" ||
  { cat "$work/metrics/ostrel.prom"; fail "a metrics run without its working folder left no failure in its file"; }
check_refusal 5 "The diagnostic report could not be written to $work/start/none/r.xml" \
  run_installed "$work/start" "$home" timeout 60 "$root/usr/bin/ostrel" -hide_ui -save_diag -diag_path none/r.xml -autoclose
if unshare -m true 2>/dev/null; then  # a read-only home, as root meets it: a read-only mount
  readonly_home="$work/readonly-home"
  mkdir -p "$readonly_home"
  code=0
  (cd "$work/start" && unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' \
    sh "$readonly_home" env -i PATH=/usr/bin:/bin HOME="$readonly_home" OSTREL_PROMPTS=yes \
    OSTREL_SIM="$source_dir/demo/scenario.xml" OSTREL_UPDATE_HOST=127.0.0.1:1 XDG_RUNTIME_DIR="$work" \
    timeout 60 "$root/usr/bin/ostrel" -hide_ui -save_diag -autoclose >"$work/printed.txt" 2>&1) || code=$?
  [ "$code" = 6 ] && grep -q "cannot be used" "$work/printed.txt" ||
    { cat "$work/printed.txt"; fail "a read-only home: exit $code"; }
  [ -z "$(ls -A "$work/start")" ] || fail "something was written into the start folder: $(ls -A "$work/start")"
fi
code=$(run_installed "$work/start" "$home" timeout 60 "$root/usr/bin/ostrel" -hide_ui -save_diag -diag_path mine.xml -autoclose)
[ "$code" = 0 ] && [ -f "$work/start/mine.xml" ] && grep -qF "written to $work/start/mine.xml" "$work/printed.txt" ||
  { cat "$work/printed.txt"; fail "a relative -diag_path does not name a file in the start folder"; }
rm -f "$work/start/mine.xml"

# A device or a pipe given as the output is written through, never replaced (in a private mount namespace,
# over a /dev of its own).
if unshare -m true 2>/dev/null; then
  unshare -m sh -c '
    set -e
    mount -t tmpfs -o mode=755 tmpfs /dev
    mknod -m 666 /dev/null c 1 3
    ln -s /proc/self/fd/1 /dev/stdout
    "$1/usr/bin/ostrel-report" "$2" -o /dev/null >/dev/null
    env -i PATH=/usr/bin:/bin HOME="$3" OSTREL_SIM="$4/demo/scenario.xml" OSTREL_UPDATE_HOST=127.0.0.1:1       XDG_RUNTIME_DIR="$5" "$1/usr/bin/ostrelctl" report /dev/stdout >"$5/stdout.xml"
    [ -c /dev/null ] && [ -L /dev/stdout ]
  ' sh "$root" "$report" "$home" "$source_dir" "$work" || fail "a device or pipe target was replaced or refused"
  grep -q '<cameras>' "$work/stdout.xml" || fail "the report written to /dev/stdout did not come out"
else
  echo "package test: no mount namespace here; the /dev targets are not checked"
fi

# The installed udev rules, run by udev's own rule engine on an emulated Velmora camera: the seat rule gives
# the user at the seat access and turns power saving off as the camera is added; nothing gives the group
# plugdev access (the group rule is only an example).
if unshare -m true 2>/dev/null && command -v udevadm >/dev/null && command -v umockdev-run >/dev/null; then
  cat >"$work/camera.umockdev" <<'DEVICE'
P: /devices/pci0000:00/0000:00:14.0/usb2/2-1
N: bus/usb/002/002
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DEVNAME=/dev/bus/usb/002/002
E: BUSNUM=002
E: DEVNUM=002
A: idVendor=2d5c\n
A: idProduct=0300\n
A: power/control=auto\n
DEVICE
  for action in add change; do
    unshare -m sh -c 'mkdir -p /etc/udev/rules.d && mount -t tmpfs tmpfs /etc/udev/rules.d &&
      cp "$1"/usr/lib/udev/rules.d/* /etc/udev/rules.d/ &&
      umockdev-run -d "$2" -- udevadm test --action="$3" /sys/devices/pci0000:00/0000:00:14.0/usb2/2-1' \
      sh "$root" "$work/camera.umockdev" "$action" >"$work/udev-$action.txt" 2>&1 ||
      { cat "$work/udev-$action.txt"; fail "udevadm test ($action) failed"; }
    grep -q '^TAGS=.*:uaccess:' "$work/udev-$action.txt" || fail "the seat rule gives no access on $action"
    ! grep -q 'plugdev' "$work/udev-$action.txt" || fail "a group rule is active"
  done
  grep -q "70-velmora-usb3.rules:.*power/control' writing 'on'" "$work/udev-add.txt" ||
    fail "the seat rule does not turn autosuspend off as the camera is added"
else
  echo "package test: no udevadm, umockdev-run or mount namespace here; the udev rules are not run"
fi

# The camera watch's units as systemd reads them (their program where the package was unpacked; manual pages
# are not looked up), and the watch itself on the demo world: the metrics file, and only the newest reports.
mkdir -p "$work/units"
sed "s|/usr/libexec/ostrel/ostrel-watch|$root/usr/libexec/ostrel/ostrel-watch|" \
  "$root/usr/lib/systemd/system/ostrel-watch.service" >"$work/units/ostrel-watch.service"
cp "$root/usr/lib/systemd/system/ostrel-watch.timer" "$work/units/"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$work/units/ostrel-watch.service" "$work/units/ostrel-watch.timer" \
    >"$work/verify.txt" 2>&1 && [ ! -s "$work/verify.txt" ] || { cat "$work/verify.txt"; fail "systemd-analyze verify"; }
fi
mkdir -p "$work/watch/metrics" "$work/watch/reports" "$work/watch/work"
touch "$work/watch/reports/ostrel-20000101T000000Z.xml" "$work/watch/reports/notes.txt"
for run in 1 2 3; do
  env -i PATH=/usr/bin:/bin OSTRELCTL="$root/usr/bin/ostrelctl" OSTREL_WORKDIR="$work/watch/work" \
    OSTREL_METRICS_DIR="$work/watch/metrics" OSTREL_REPORTS_DIR="$work/watch/reports" OSTREL_KEEP_REPORTS=2 \
    OSTREL_STATE_FILE="$work/watch/cameras.state" \
    OSTREL_SIM="$source_dir/demo/scenario.xml" OSTREL_UPDATE_HOST=127.0.0.1:1 XDG_RUNTIME_DIR="$work" \
    timeout 120 "$root/usr/libexec/ostrel/ostrel-watch" >"$work/watch.txt" 2>&1 ||
    { cat "$work/watch.txt"; fail "the watch failed (run $run)"; }
  sleep 1  # the reports are named by the second
done
# The watch's metrics are where node_exporter's Debian textfile folder links to, and its user is declared.
metrics_dir=$(sed -n 's/^Environment=OSTREL_METRICS_DIR=//p' "$root/usr/lib/systemd/system/ostrel-watch.service")
grep -qx "L /var/lib/prometheus/node-exporter/ostrel.prom - - - - $metrics_dir/ostrel.prom" \
  "$root/usr/lib/tmpfiles.d/ostrel.conf" || fail "the textfile folder's link does not lead to $metrics_dir/ostrel.prom"
grep -q "^ReadWritePaths=-$metrics_dir$" "$root/usr/lib/systemd/system/ostrel-watch.service" ||
  fail "the watch may not write $metrics_dir"
grep -q '^u ostrel-watch ' "$root/usr/lib/sysusers.d/ostrel.conf" &&
  grep -q '^User=ostrel-watch$' "$root/usr/lib/systemd/system/ostrel-watch.service" ||
  fail "the watch's user is not declared"
# The watch's user and metrics folder as the postinst makes them, in a throwaway root: the user in plugdev,
# the folder its own, and the textfile folder's link leading to a file that is there from the start.
if command -v systemd-sysusers >/dev/null && command -v systemd-tmpfiles >/dev/null; then
  sysroot="$work/sysroot"
  mkdir -p "$sysroot/etc" "$sysroot/var/lib/prometheus/node-exporter"
  printf 'root:x:0:0:root:/root:/bin/sh\n' >"$sysroot/etc/passwd"
  printf 'root:x:0:\nplugdev:x:46:\n' >"$sysroot/etc/group"
  { systemd-sysusers --root="$sysroot" "$root/usr/lib/sysusers.d/ostrel.conf" &&
    systemd-tmpfiles --root="$sysroot" --create "$root/usr/lib/tmpfiles.d/ostrel.conf"; } >"$work/sysusers.txt" 2>&1 ||
    { cat "$work/sysusers.txt"; fail "systemd-sysusers or systemd-tmpfiles refused the package's files"; }
  uid=$(awk -F: '$1 == "ostrel-watch" { print $3 }' "$sysroot/etc/passwd")
  grep -qx 'plugdev:x:46:ostrel-watch' "$sysroot/etc/group" && [ -n "$uid" ] &&
    [ "$(stat -c %u "$sysroot$metrics_dir")" = "$uid" ] && [ -f "$sysroot$metrics_dir/ostrel.prom" ] &&
    [ "$(readlink "$sysroot/var/lib/prometheus/node-exporter/ostrel.prom")" = "$metrics_dir/ostrel.prom" ] ||
    fail "the watch's user, its metrics folder or the textfile folder's link are not as the watch needs them"
fi
# The unit's sandbox: rated 4.0 or less, and its system call filter allows every call the watch makes.
if command -v systemd-analyze >/dev/null; then
  score=$(systemd-analyze security --offline=yes "$work/units/ostrel-watch.service" 2>/dev/null |
    sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
  awk -v score="$score" 'BEGIN { exit !(score != "" && score <= 4.0) }' ||
    fail "systemd-analyze security rates the watch's unit ${score:-(no score)}, more than 4.0"
  if command -v strace >/dev/null; then
    env -i PATH=/usr/bin:/bin OSTRELCTL="$root/usr/bin/ostrelctl" OSTREL_WORKDIR="$work/watch/work" \
      OSTREL_METRICS_DIR="$work/watch/metrics" OSTREL_REPORTS_DIR="$work/watch/reports" OSTREL_KEEP_REPORTS=2 \
      OSTREL_STATE_FILE="$work/watch/cameras.state" \
      OSTREL_SIM="$source_dir/demo/scenario.xml" OSTREL_UPDATE_HOST=127.0.0.1:1 XDG_RUNTIME_DIR="$work" \
      timeout 120 strace -f -qq -o "$work/watch.trace" "$root/usr/libexec/ostrel/ostrel-watch" >"$work/watch.txt" 2>&1 ||
      { cat "$work/watch.txt"; fail "the traced watch failed"; }
    /usr/bin/python3 "$source_dir/tests/package/syscall_check.py" "$work/units/ostrel-watch.service" \
      "$work/watch.trace" >"$work/syscalls.txt" || { cat "$work/syscalls.txt"; fail "the watch's system call filter"; }
  fi
fi
grep -q '^ostrel_cameras 5$' "$work/watch/metrics/ostrel.prom" || fail "the watch wrote no metrics"
grep -q '^ostrel_camera_disappearances_total{serial="12345678"} 0$' "$work/watch/metrics/ostrel.prom" ||
  fail "the watch counts no disappearances"
[ "$(ls "$work/watch/reports" | grep -c '^ostrel-.*Z\.xml$')" = 2 ] && [ -f "$work/watch/reports/notes.txt" ] &&
  [ ! -e "$work/watch/reports/ostrel-20000101T000000Z.xml" ] ||
  fail "the watch keeps other reports than the two newest: $(ls "$work/watch/reports")"

echo "package test: $(basename "$deb") passes lintian, holds $(wc -l <"$work/contents") entries, and runs"
