#!/usr/bin/env python3
"""A replayed world at scale: a world of 256 USB cameras (5 buses of 4 hubs of 15 ports), its report, that
report replayed, and ostrelctl's report on the replayed world: wall time and peak resident memory of each
program. Usage: replay_figures.py TOP BUILD"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

top, build = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(top, "tests", "app"))
sys.argv = [sys.argv[0], "", "", "", top]
import replay_test  # noqa: E402  (the worlds' helpers)

OSTRELCTL = os.path.join(build, "bin", "ostrelctl")


def world(cameras):
    devices, elements, n = "", [], 0
    for bus in range(1, 6):
        devices += '<usb bus="%d" speed="5000" version="3.00">' % (bus + 1)
        for hub in range(1, 5):
            devices += '<hub port="%d" vendor="2109" product="0817" name="USB 3.0 Hub" ports="15">' % hub
            for port in range(1, 16):
                if n < cameras:
                    serial = "%08d" % (10000000 + n)
                    devices += '<device port="%d" camera="%s"/>' % (port, serial)
                    elements.append(replay_test.demo_camera(
                        "23456789", serial, "PCIROOT(0)#PCI(1400)#USBROOT(%d)#USB(%d)#USB(%d)" % (bus, hub, port)))
                    n += 1
            devices += "</hub>"
        devices += "</usb>"
    return replay_test.world(replay_test.XHCI + devices + "</pci>", elements), n


def run(work, scenario, *arguments):
    """Wall seconds and the peak resident MB of one ostrelctl run."""
    start = time.monotonic()
    program = subprocess.Popen([OSTRELCTL, *arguments], cwd=work, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL,
                               env=dict(os.environ, OSTREL_SIM=scenario, OSTREL_UPDATE_HOST="127.0.0.1:9",
                                        XDG_RUNTIME_DIR=work, OSTREL_STATE_DIR="none"))
    _, status, usage = os.wait4(program.pid, 0)
    program.returncode = os.waitstatus_to_exitcode(status)
    if program.returncode not in (0, 1):
        sys.exit(f"replay_figures: ostrelctl {arguments[0]} ended with {program.returncode}")
    return time.monotonic() - start, usage.ru_maxrss / 1024


def main():
    work = tempfile.mkdtemp(prefix="ostrel-replay-figures-")
    try:
        os.makedirs(os.path.join(work, "tools"))
        os.makedirs(os.path.join(work, "temp"))
        os.symlink(os.path.join(build, "tools", "libostrel_hwinfo.so"), os.path.join(work, "tools", "libostrel_hwinfo.so"))
        shutil.copy(os.path.join(top, "demo", "tools", "fw_update_tools_map.xml"), os.path.join(work, "tools"))
        text, cameras = world(256)
        scenario = os.path.join(work, "big.xml")
        with open(scenario, "w") as file:
            file.write(text)
        report = os.path.join(work, "big-report.xml")
        seconds, mb = run(work, scenario, "report", report)
        print(f"world of {cameras} cameras, ostrelctl report: {seconds:.2f} s, peak {mb:.0f} MB "
              f"(report {os.path.getsize(report) / 1e6:.2f} MB)")
        replayed = os.path.join(work, "replayed")
        subprocess.run([OSTRELCTL, "replay", report, "--world", replayed], check=True, capture_output=True)
        seconds, mb = run(work, os.path.join(replayed, "scenario.xml"), "report", os.path.join(work, "again.xml"))
        print(f"its replayed world, ostrelctl report: {seconds:.2f} s, peak {mb:.0f} MB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
