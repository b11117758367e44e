#!/usr/bin/env python3
"""The running program's figures on the demo world, offscreen: time to the end of the first scan cycle,
idle CPU over 10 s after it, and resident memory. Usage: program_figures.py TOP BUILD"""
import os
import subprocess
import sys
import tempfile
import time

top, build = sys.argv[1], sys.argv[2]
CYCLE_END = "------- veCam_Controller::SetStatus -  --------"


def start_server():
    server = subprocess.Popen([f"{build}/bin/ostrel-update-server", "--root", f"{top}/demo/server", "--port", "0"],
                              stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("listening on "):
        sys.exit("program_figures: the update server did not start")
    return server, line.split()[-1]


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    server, host = start_server()
    work = tempfile.mkdtemp(prefix="ostrel-figures-")
    os.makedirs(f"{work}/tools")
    os.makedirs(f"{work}/temp")
    os.symlink(f"{build}/tools/libostrel_hwinfo.so", f"{work}/tools/libostrel_hwinfo.so")
    with open(f"{top}/demo/tools/fw_update_tools_map.xml") as source, \
            open(f"{work}/tools/fw_update_tools_map.xml", "w") as copy:
        copy.write(source.read())
    env = dict(os.environ, OSTREL_SIM=f"{top}/demo/scenario.xml", OSTREL_UPDATE_HOST=host,
               QT_QPA_PLATFORM="offscreen", OSTREL_PROMPTS="no")
    started = time.monotonic()
    # Line-buffered, so that the end of the first cycle is seen when it is printed.
    program = subprocess.Popen(["stdbuf", "-oL", f"{build}/bin/ostrel"], cwd=work, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    first_cycle = None
    for line in program.stdout:
        if line.rstrip("\n") == CYCLE_END:
            first_cycle = time.monotonic() - started
            break
    if first_cycle is None:
        sys.exit("program_figures: the program ended before its first cycle")
    # Keep reading its log so that it never blocks on a full pipe.
    drain = subprocess.Popen(["cat"], stdin=program.stdout, stdout=subprocess.DEVNULL)
    time.sleep(2)
    ticks = cpu_ticks(program.pid)
    time.sleep(10)
    idle = (cpu_ticks(program.pid) - ticks) / os.sysconf("SC_CLK_TCK") / 10 * 100
    rss = status_kb(program.pid, "VmRSS")
    peak = status_kb(program.pid, "VmHWM")
    program.terminate()
    program.wait(timeout=10)
    drain.wait(timeout=10)
    server.terminate()
    server.wait(timeout=10)
    print(f"Running program on the demo (offscreen): first cycle ended after {first_cycle * 1000:.0f} ms "
          f"(goal under 1500 ms); idle CPU over 10 s {idle:.2f} % (goal under 1 %); "
          f"resident memory {rss / 1024:.1f} MB (peak {peak / 1024:.1f} MB)")


main()
