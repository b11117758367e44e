#!/usr/bin/python3
"""A saved report replayed as a simulated world: `ostrelctl replay` writes the world, and the report of the
replayed world has the cameras, property values, verified marks and public issues of the report replayed,
in the same order, and the same hardware report, and nothing more. Worlds: the demo, the emergency bench, a
PCI Express chain, hubs with several cameras, a beta package installed, a camera the server does not know,
host-setup findings, cameras another program holds or this user may not open, a server with newer firmware
and package, an offline PC, and a PC without the camera library.
Hostile reports are refused with their reason and never write outside the world's folder.

Usage: replay_test.py OSTRELCTL UPDATE_SERVER HWINFO_LIBRARY SOURCE_DIR [TEST...]"""
import copy
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import update_server

OSTRELCTL, UPDATE_SERVER, HWINFO, SOURCE = sys.argv[1:5]
DEMO = os.path.join(SOURCE, "demo")
SIGN_KEY = os.path.join(SOURCE, "tests", "fixtures", "package", "demo_publisher_private.pem")
PUBLIC_KEY = os.path.join(DEMO, "publisher_key.pem")


def demo_camera(serial, new_serial=None, location=None):
    """The demo's camera element with that serial number, renamed and moved when asked."""
    for camera in ET.parse(os.path.join(DEMO, "scenario.xml")).getroot().iter("camera"):
        if camera.find("param[@name='device_sn']").text == serial:
            camera = copy.deepcopy(camera)
            if new_serial:
                camera.find("param[@name='device_sn']").text = new_serial
                path = camera.find("param[@name='device_inst_path']")
                path.text = path.text.replace(serial, new_serial)
            if location:
                camera.find("param[@name='device_loc_path']").text = location
            return ET.tostring(camera, encoding="unicode")
    raise KeyError(serial)


HOST = """<cpu vendor="GenuineIntel" brand="Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" mhz="3200" cores="6"/>
<board vendor="Velmora Test Systems" model="VT-Z370"/><ram mb="16384"/><kernel release="6.1.0-27-amd64"/>"""
XHCI = '<pci address="0000:00:14.0" vendor="8086" device="a2af" class="0c0330" name="USB 3.1 xHCI Host Controller" driver="xhci_hcd">'
REGISTRY = '<registry key="Software\\Velmora\\API_SoftwarePackage" value="Version">4.20.02</registry>'


def world(hardware, cameras):
    return ("<ostrel_scenario>" + REGISTRY + '<update_server root="%s"/><hardware>' % os.path.join(DEMO, "server") +
            HOST + hardware + "</hardware>" + "".join(cameras) + "</ostrel_scenario>")


WORLDS = {
    "pcie chain": world(
        '<pci address="0000:00:01.0" vendor="8086" device="1901" class="060400" name="PCI Express x16 Root Port" '
        'speed="8.0" width="16" max_speed="8.0" max_width="16" payload="256" max_payload="256">'
        '<pci address="0000:01:00.0" vendor="10b5" device="8747" class="060400" name="PEX 8747 Switch Upstream" '
        'speed="8.0" width="8" max_speed="8.0" max_width="16" payload="256" max_payload="256">'
        '<pci address="0000:02:08.0" vendor="10b5" device="8747" class="060400" name="PEX 8747 Switch Downstream" '
        'speed="5.0" width="4" max_speed="8.0" max_width="8" payload="256" max_payload="256">'
        '<pci address="0000:03:00.0" vendor="2d5c" device="0031" class="048000" camera="45678901" driver="vepcie" '
        'driver_version="2.4.1" speed="5.0" width="4" max_speed="8.0" max_width="4" payload="128" max_payload="256"/>'
        '</pci></pci></pci>',
        [demo_camera("45678901", location="PCIROOT(0)#PCI(0100)#PCI(0000)#PCI(0800)#PCI(0000)")]),
    "hubs with several cameras": world(
        XHCI + '<usb bus="2" speed="5000" version="3.00">'
        '<hub port="1" vendor="2109" product="0817" name="USB 3.0 Hub" manufacturer="VIA Labs, Inc." ports="4">'
        '<device port="2" camera="12345678"/>'
        '<hub port="3" vendor="2109" product="0817" name="USB 3.0 Hub" manufacturer="VIA Labs, Inc." ports="4">'
        '<device port="1" camera="99945678"/><device port="2" camera="23456789"/></hub></hub></usb></pci>',
        [demo_camera("12345678", location="PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(1)#USB(2)"),
         demo_camera("12345678", "99945678", "PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(1)#USB(3)#USB(1)"),
         demo_camera("23456789", location="PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(1)#USB(3)#USB(2)")]),
    # A beta of the package installed (its 4th and 5th characters an odd number): the server's beta item is
    # the one compared, and it is newer (3002).
    "a beta package installed": world(
        XHCI + '<usb bus="2" speed="5000" version="3.00"><device port="1" camera="23456789"/></usb></pci>',
        [demo_camera("23456789", location="PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(1)")]).replace(
            ">4.20.02</registry>", ">4.11.02</registry>"),
    # A camera the update server does not know, whose library gives no length for the user id.
    "a camera unknown to the server": world(
        XHCI + '<usb bus="2" speed="5000" version="3.00"><device port="1" camera="00000017"/></usb></pci>',
        [re.sub(r'<param name="device_user_id:req_buf_size"[^<]*</param>', "",
                demo_camera("23456789", "00000017", "PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(1)"))]),
    "host setup findings": world(
        '<usbfs memory_mb="16"/>' + XHCI + '<usb bus="1" speed="480" version="2.00">'
        '<device port="4" camera="34567890" speed="480" version="2.10" autosuspend="on"/></usb>'
        '<usb bus="2" speed="5000" version="3.00">'
        '<hub port="1" vendor="2109" product="0817" name="USB 3.0 Hub" manufacturer="VIA Labs, Inc." ports="4" autosuspend="on">'
        '<device port="3" camera="23456789" autosuspend="on" lpm="on"/></hub></usb></pci>',
        [demo_camera("34567890", location="PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"),
         demo_camera("23456789", location="PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(1)#USB(3)")]),
    # One camera held by another program, one whose device node this user may not open (2704, 2701, and
    # the 2003 of each), behind another device that takes the bus's first device number.
    "cameras another program holds or this user may not open": world(
        XHCI + '<usb bus="2" speed="5000" version="3.00">'
        '<device port="3" vendor="0781" product="5583" name="Ultra Fit"/>'
        '<device port="1" camera="23456789" claimed_by="cheese" pid="4711"/>'
        '<device port="2" camera="34567890" access="denied"/></usb></pci>',
        [demo_camera("23456789", location="PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(1)"),
         demo_camera("34567890", location="PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(2)")]),
}


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="ostrel-replay-")
        self.servers = []

    def close(self):
        for server in self.servers:
            server.kill()
            server.wait()
        shutil.rmtree(self.path, ignore_errors=True)

    def working_folder(self, name):
        folder = os.path.join(self.path, name)
        os.makedirs(os.path.join(folder, "tools"))
        os.makedirs(os.path.join(folder, "temp"))
        os.symlink(HWINFO, os.path.join(folder, "tools", "libostrel_hwinfo.so"))
        shutil.copy(os.path.join(DEMO, "tools", "fw_update_tools_map.xml"), os.path.join(folder, "tools"))
        return folder

    def ctl(self, name, scenario, server_root, *arguments):
        """ostrelctl on the world with its update server, in a working folder of its own."""
        logs = os.path.join(self.path, name + "-logs")
        os.makedirs(logs)
        server, host = update_server.start_server(UPDATE_SERVER, server_root, logs, SIGN_KEY)
        self.servers.append(server)
        folder = self.working_folder(name)
        return subprocess.run([OSTRELCTL, *arguments], cwd=folder, capture_output=True, text=True, timeout=180,
                              env=dict(os.environ, OSTREL_SIM=scenario, OSTREL_UPDATE_HOST=host,
                                       OSTREL_PUBLISHER_KEY=PUBLIC_KEY, XDG_RUNTIME_DIR=folder,
                                       QT_QPA_PLATFORM="offscreen"))

    def report(self, name, scenario, server_root):
        """The report ostrelctl saves on the world; its path."""
        path = os.path.join(self.path, name + ".xml")
        run = self.ctl(name, scenario, server_root, "report", path)
        assert run.returncode in (0, 1), run.stderr
        return path

    def replay(self, report, world, exit_code=0):
        run = subprocess.run([OSTRELCTL, "--json", "replay", report, "--world", world], capture_output=True,
                             text=True, timeout=60)
        assert run.returncode == exit_code, run.stdout + run.stderr
        return json.loads(run.stdout)


def contents(path):
    """Cameras (properties in order with verified marks), public issues and the hardware report of a report."""
    root = ET.parse(path).getroot()
    cameras = [[(p.findtext("name"), p.findtext("value"), p.findtext("is_verified")) for p in camera]
               for camera in root.find("cameras")]
    issues = [tuple(i.findtext(k) for k in ("status", "id", "sn", "param_handle", "details", "cause"))
              for i in root.find("issues") if i.findtext("is_internal") == "0"]
    return cameras, issues, ET.tostring(root.find("hwarch"))


class ReplayTest(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()

    def tearDown(self):
        self.folder.close()

    def round_trip(self, name, scenario, server_root):
        original = self.folder.report(name, scenario, server_root)
        world = os.path.join(self.folder.path, name + "-world")
        document = self.folder.replay(original, world)
        self.assertEqual(document["scenario"], os.path.join(world, "scenario.xml"))
        replayed = self.folder.report(name + "-replayed", document["scenario"], os.path.join(world, "server"))
        return contents(original), contents(replayed), world

    def test_the_replayed_world_reports_what_the_report_replayed(self):
        worlds = {"demo": (os.path.join(DEMO, "scenario.xml"), os.path.join(DEMO, "server")),
                  "emergency bench": (os.path.join(DEMO, "emergency.xml"), os.path.join(DEMO, "server"))}
        for name, text in WORLDS.items():
            path = os.path.join(self.folder.path, name.replace(" ", "_") + ".xml")
            with open(path, "w") as file:
                file.write(text)
            worlds[name] = (path, os.path.join(DEMO, "server"))
        # A server with newer firmware for the PH025C and a newer package than the one installed.
        newer = os.path.join(self.folder.path, "newer-server")
        shutil.copytree(os.path.join(DEMO, "server"), newer, ignore=shutil.ignore_patterns("*.sig"))
        with open(os.path.join(newer, "products_info.xml")) as file:
            products = file.read().replace("C1:4.12,F1:3.07,C2:1.05", "C1:4.14,F1:3.09,C2:1.05")
        with open(os.path.join(newer, "products_info.xml"), "w") as file:
            file.write(products)
        with open(os.path.join(newer, "software_info.xml")) as file:
            software = file.read().replace("<version>4.20.02</version>", "<version>4.22.01</version>", 1)
        with open(os.path.join(newer, "software_info.xml"), "w") as file:
            file.write(software)
        worlds["server with newer firmware and package"] = (os.path.join(DEMO, "scenario.xml"), newer)
        # A PC whose update server gives nothing (4001): the replayed world's server gives nothing either.
        offline = os.path.join(self.folder.path, "offline-server")
        os.makedirs(offline)
        worlds["an offline PC"] = (os.path.join(DEMO, "scenario.xml"), offline)
        # A PC whose camera library could not be loaded (2705): no camera listed, the hardware report kept.
        without = os.path.join(self.folder.path, "without_library.xml")
        with open(os.path.join(DEMO, "scenario.xml")) as file:
            text = file.read().replace(
                "<hardware>", '<camera_library load_problem="The camera library libveapi.so could not be loaded in '
                'the library path (libveapi.so: cannot open shared object file: No such file or directory)"/>'
                "<hardware>", 1).replace('<update_server root="server"/>',
                                         '<update_server root="%s"/>' % os.path.join(DEMO, "server"))
        with open(without, "w") as file:
            file.write(text)
        worlds["a PC without the camera library"] = (without, os.path.join(DEMO, "server"))

        for name, (scenario, server) in worlds.items():
            with self.subTest(world=name):
                (cameras, issues, hardware), (cameras_again, issues_again, hardware_again), world = \
                    self.round_trip(name.replace(" ", "_"), scenario, server)
                self.assertTrue(cameras or name in ("emergency bench", "a PC without the camera library"),
                                "the world lists cameras")
                self.assertEqual(cameras_again, cameras)
                self.assertEqual(issues_again, issues)
                self.assertEqual(hardware_again, hardware)
                with open(os.path.join(world, "README.txt")) as file:
                    self.assertIn("does not carry", file.read())
                written = [os.path.join(world, f) for f in ("scenario.xml", "server/products_info.xml")]
                subprocess.run(["xmllint", "--noout", *[f for f in written if os.path.exists(f)]], check=True)
                if name == "an offline PC":
                    self.assertIn("4001", [i[1] for i in issues])
                if name == "host setup findings":
                    self.assertIn("2703", [i[1] for i in issues])
                    self.assertIn("2702", [i[1] for i in issues])
                if name == "cameras another program holds or this user may not open":
                    self.assertEqual(sorted(i[1] for i in issues if i[1] in ("2003", "2701", "2704")),
                                     ["2003", "2003", "2701", "2704"])
                if name == "a PC without the camera library":
                    self.assertIn("2705", [i[1] for i in issues])
                if name == "a beta package installed":
                    self.assertIn("3002", [i[1] for i in issues])
                if name == "server with newer firmware and package":
                    self.assertIn("4.22.01", str(cameras))

    def test_the_updates_a_replayed_world_offers_end_with_the_offered_versions(self):
        # Support rehearses the fix on the customer's world: each update the replayed demo offers programs the
        # camera, which then reads the version offered.
        original = self.folder.report("demo", os.path.join(DEMO, "scenario.xml"), os.path.join(DEMO, "server"))
        world = self.folder.replay(original, os.path.join(self.folder.path, "world"))
        scenario, server = world["scenario"], os.path.join(world["world"], "server")
        for serial, offered in (("12345678", "01.18"), ("45678901", "2.14")):
            with self.subTest(camera=serial):
                run = self.folder.ctl("update-" + serial, scenario, server, "--json", "update", "--camera", serial,
                                      "--yes")
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                document = json.loads(run.stdout)
                self.assertTrue(document["updated"])
                fpga = [c for c in document["components"] if c["name"] == "firmware FPGA"][0]
                self.assertEqual(fpga["after"], offered)
                # As the real RL031MC, the replayed one leaves the list once it is to be disconnected: one box.
                self.assertEqual(run.stderr.count("Please disconnect the updated camera"),
                                 1 if serial == "45678901" else 0, run.stderr)

    def test_hostile_reports_are_refused_with_their_reason_and_stay_inside_the_world(self):
        outside = os.path.join(self.folder.path, "outside")
        camera = ("<camera><param><name>serial number</name><value>%s</value></param>"
                  "<param><name>model name</name><value>PE013MG</value></param>"
                  "<param><name>interface</name><value>USB 3.0</value></param>%s</camera>")
        cases = {
            "no camera": ("<ostrel_diag_data><cameras/></ostrel_diag_data>", "lists no camera and holds no"),
            "a value no camera holds": ("<ostrel_diag_data><cameras>" + camera % (
                "1", "<param><name>format</name><value>" + "x" * 5000 + "</value></param>") +
                "</cameras></ostrel_diag_data>", "more than a camera reports"),
            "not XML": ("<ostrel_diag_data><cameras>", "not well-formed"),
        }
        for name, (text, reason) in cases.items():
            with self.subTest(report=name):
                path = os.path.join(self.folder.path, "hostile.xml")
                with open(path, "w") as file:
                    file.write(text)
                document = self.folder.replay(path, os.path.join(self.folder.path, "w-" + name), exit_code=5)
                self.assertIn(reason, document["error"])
        # Names, paths and markup from the report stay texts of the world: nothing is written elsewhere, and
        # the scenario names only the world's own files.
        sneaky = ("<ostrel_diag_data><cameras>" + camera % ("../../outside", "<param><name>deviceLocPath</name>"
                  "<value>&lt;/param&gt;&lt;hardware report=\"/etc/shadow\"/&gt;</value></param>") +
                  "</cameras><hwarch><HWINFO><COMPUTER/></HWINFO></hwarch></ostrel_diag_data>")
        path = os.path.join(self.folder.path, "sneaky.xml")
        with open(path, "w") as file:
            file.write(sneaky)
        world = os.path.join(self.folder.path, "sneaky-world")
        self.folder.replay(path, world)
        self.assertFalse(os.path.exists(outside))
        scenario = ET.parse(os.path.join(world, "scenario.xml")).getroot()
        self.assertEqual([h.get("report") for h in scenario.iter("hardware")], ["hw_arch.xml"])
        self.assertEqual(scenario.find("update_server").get("root"), "server")
        self.assertEqual(sorted(os.listdir(world)), ["README.txt", "hw_arch.xml", "scenario.xml", "server"])
        # A world folder whose server folder leads elsewhere is not written through.
        os.makedirs(outside)
        linked = os.path.join(self.folder.path, "linked-world")
        os.makedirs(linked)
        os.symlink(outside, os.path.join(linked, "server"))
        document = self.folder.replay(path, linked, exit_code=5)
        self.assertIn("cannot be written into " + linked, document["error"])
        self.assertEqual(os.listdir(outside), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:])
