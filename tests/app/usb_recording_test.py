#!/usr/bin/python3
"""A camera session recorded at the USB3 driver port and replayed: ostrelctl on a world with the setting
OSTREL_USB_RECORD writes the recording; a world that names it (<usb_recording file="..."/>) in place of the
simulated bus gives the same versions; one byte changed in a request ends the replay at once at that line,
named in the log; the fixture kept in tests/fixtures/usb-sessions/ still replays.

Usage: usb_recording_test.py OSTRELCTL UPDATE_SERVER HWINFO_LIBRARY SOURCE_DIR [TEST...]"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import update_server

OSTRELCTL, UPDATE_SERVER, HWINFO, SOURCE = sys.argv[1:5]
DEMO = os.path.join(SOURCE, "demo")
FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "usb-sessions")

# The demo's PE013MG alone: its controller, its microcontroller and the flash they read.
CAMERA = """<camera><param name="device_sn">12345678</param><param name="device_name">PE013MG</param>
<param name="device_type">U3V</param><param name="device_loc_path">PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(1)</param>
<param name="device_inst_path">\\\\?\\usb#vid_2d5c&amp;pid_0301#12345678#{00000000-0000-0000-0000-000000000000}</param>
<param name="device_user_id"></param><param name="width" type="int">1280</param>
<param name="height" type="int">1024</param><param name="sensor_bit_depth:max" type="int">12</param>
<param name="iscooled" type="int">0</param><param name="hw_revision">2</param><param name="drv_version">1.0.12</param>
<param name="version_fpga1">1.18</param>
<fx3 version="2.25" mcu="stm32" mcu_version="258"><flash address="0x40020" bytes="00000500"/>
<flash address="0x50000" bytes="02000000300100000000000078563412"/><flash address="0x50120" bytes="01000000"/>
<flash address="0x560008" bytes="00000401"/></fx3></camera>"""


def world(recording=None):
    named = '<usb_recording file="%s"/>' % recording if recording else ""
    return "<ostrel_scenario>" + named + CAMERA + "</ostrel_scenario>"


class UsbRecordingTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ostrel-usb-recording-")
        os.makedirs(os.path.join(self.folder, "tools"))
        os.makedirs(os.path.join(self.folder, "temp"))
        os.makedirs(os.path.join(self.folder, "logs"))
        os.symlink(HWINFO, os.path.join(self.folder, "tools", "libostrel_hwinfo.so"))
        shutil.copy(os.path.join(DEMO, "tools", "fw_update_tools_map.xml"), os.path.join(self.folder, "tools"))
        self.server, self.host = update_server.start_server(UPDATE_SERVER, os.path.join(DEMO, "server"),
                                                            os.path.join(self.folder, "logs"))

    def tearDown(self):
        self.server.kill()
        self.server.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def scenario(self, name, recording=None):
        path = os.path.join(self.folder, name)
        with open(path, "w") as file:
            file.write(world(recording))
        return path

    def listed(self, scenario, **settings):
        """The cameras' firmware versions as `ostrelctl --json list` gives them, and the run's output."""
        run = subprocess.run([OSTRELCTL, "--json", "--verbose", "list"], cwd=self.folder, capture_output=True,
                             text=True, timeout=120,
                             env=dict(os.environ, OSTREL_SIM=scenario, OSTREL_UPDATE_HOST=self.host,
                                      XDG_RUNTIME_DIR=self.folder, OSTREL_STATE_DIR="none",
                                      OSTREL_PUBLISHER_KEY=os.path.join(DEMO, "publisher_key.pem"), **settings))
        self.assertIn(run.returncode, (0, 1), run.stderr)
        document = json.loads(run.stdout)
        wanted = ("firmware CPU", "firmware CPU2", "firmware FPGA", "manifest U3V", "protocol")
        return {c["serial"]: {p["name"]: p["value"] for p in c["properties"] if p["name"] in wanted}
                for c in document["cameras"]}, run

    def test_a_recorded_session_replays_with_the_same_versions(self):
        recording = os.path.join(self.folder, "session.jsonl")
        live, _ = self.listed(self.scenario("live.xml"), OSTREL_USB_RECORD=recording)
        self.assertEqual(live["12345678"]["firmware CPU"], "02.25", live)
        with open(recording) as file:
            lines = file.read().splitlines()
        self.assertEqual(json.loads(lines[0]), {"format": "ostrel-usb-recording", "version": 1})
        self.assertGreater(len(lines), 20)
        replayed, run = self.listed(self.scenario("replayed.xml", recording))
        self.assertEqual(replayed, live)
        self.assertNotIn("USB replay", run.stdout + run.stderr)

    def test_a_changed_request_ends_the_replay_at_its_line(self):
        recording = os.path.join(self.folder, "session.jsonl")
        self.listed(self.scenario("live.xml"), OSTREL_USB_RECORD=recording)
        with open(recording) as file:
            lines = file.read().splitlines(keepends=True)
        # A bulk command's request value (its bytes 16 and 17), one byte of it changed.
        number = next(i for i, line in enumerate(lines)
                      if json.loads(line).get("call") == "bulk_write" and len(json.loads(line).get("out", "")) >= 44)
        call = json.loads(lines[number])
        call["out"] = call["out"][:32] + ("11" if call["out"][32:34] != "11" else "22") + call["out"][34:]
        lines[number] = json.dumps(call) + "\n"
        with open(recording, "w") as file:
            file.writelines(lines)
        start = time.monotonic()
        _, run = self.listed(self.scenario("replayed.xml", recording))
        self.assertLess(time.monotonic() - start, 60, "the replay never waits for what is not recorded")
        self.assertIn("USB replay: the recording's line %d differs\nrecorded: bulk_write" % (number + 1),
                      run.stdout + run.stderr)

    def test_ostrelctl_record_writes_the_session_of_its_scan(self):
        recording = os.path.join(self.folder, "recorded.jsonl")
        run = subprocess.run([OSTRELCTL, "--json", "record", recording], cwd=self.folder, capture_output=True,
                             text=True, timeout=120,
                             env=dict(os.environ, OSTREL_SIM=self.scenario("live.xml"), OSTREL_UPDATE_HOST=self.host,
                                      XDG_RUNTIME_DIR=self.folder, OSTREL_STATE_DIR="none"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(json.loads(run.stdout)["command"], "diagnose", "it prints the scan's diagnosis")
        self.assertIn("The USB3 session is recorded in %s.\n" % recording, run.stderr)
        self.assertEqual(os.stat(recording).st_mode & 0o777, 0o600)
        replayed, run = self.listed(self.scenario("replayed.xml", recording))
        self.assertEqual(replayed["12345678"]["firmware CPU"], "02.25", replayed)
        self.assertNotIn("USB replay", run.stdout + run.stderr)

    def test_the_kept_sessions_replay(self):
        replayed, run = self.listed(self.scenario("kept.xml", os.path.join(FIXTURES, "pe013mg_list.jsonl")))
        self.assertNotIn("USB replay", run.stdout + run.stderr)
        self.assertEqual(replayed["12345678"]["firmware CPU"], "02.25", replayed)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:])
