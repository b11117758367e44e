#!/usr/bin/python3
"""ostrelctl run as scripts run it, on the demo world with its update server: every --json document follows
the documented schema, its issues are the window program's report's, the update programs the camera, the
exit codes mean what the README says, and bash completes the commands and kinds.

Usage: ostrelctl_test.py OSTRELCTL OSTREL UPDATE_SERVER HWINFO_LIBRARY SOURCE_DIR [TEST...]"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import jsonschema

import update_server

OSTRELCTL, OSTREL, UPDATE_SERVER, HWINFO, SOURCE = sys.argv[1:6]
DEMO = os.path.join(SOURCE, "demo")
with open(os.path.join(SOURCE, "docs", "ostrelctl.schema.json")) as schema_file:
    SCHEMA = json.load(schema_file)
COMPLETION = os.path.join(SOURCE, "packaging", "bash-completion", "ostrelctl")
RULES = os.path.join(SOURCE, "contrib", "prometheus", "ostrel-alerts.yml")


def start_server(root, folder, sign=True, extra=()):
    """ostrel-update-server over `root` on a free port, logging into `folder`; the process and its host."""
    key = os.path.join(SOURCE, "tests", "fixtures", "package", "demo_publisher_private.pem") if sign else None
    return update_server.start_server(UPDATE_SERVER, root, folder, key, extra)


class World:
    """A working folder laid out as ./run lays it out, and the demo's update server."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="ostrelctl-test-")
        os.makedirs(os.path.join(self.folder, "tools"))
        os.makedirs(os.path.join(self.folder, "temp"))
        os.symlink(HWINFO, os.path.join(self.folder, "tools", "libostrel_hwinfo.so"))
        shutil.copy(os.path.join(DEMO, "tools", "fw_update_tools_map.xml"), os.path.join(self.folder, "tools"))
        self.logs = tempfile.mkdtemp(prefix="ostrelctl-server-")
        self.server, host = start_server(os.path.join(DEMO, "server"), self.logs)
        self.environment = dict(os.environ, OSTREL_SIM=os.path.join(DEMO, "scenario.xml"), OSTREL_UPDATE_HOST=host,
                                OSTREL_PUBLISHER_KEY=os.path.join(DEMO, "publisher_key.pem"),
                                XDG_RUNTIME_DIR=self.folder, QT_QPA_PLATFORM="offscreen")

    def close(self):
        self.server.kill()
        self.server.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.logs, ignore_errors=True)

    def run(self, *arguments, environment=None, program=OSTRELCTL):
        return subprocess.run([program, *arguments], cwd=self.folder, env=dict(self.environment, **(environment or {})),
                              capture_output=True, text=True, timeout=180)


class OstrelctlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        jsonschema.Draft202012Validator.check_schema(SCHEMA)
        cls.world = World()

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def document(self, *arguments, exit_code=0, environment=None):
        run = self.world.run("--json", *arguments, environment=environment)
        self.assertEqual(run.returncode, exit_code, run.stderr)
        document = json.loads(run.stdout)  # standard output holds the document alone
        jsonschema.validate(document, SCHEMA, cls=jsonschema.Draft202012Validator)
        self.assertEqual(document["schema"], 1)
        return document, run

    def test_documents_follow_the_schema(self):
        listed, _ = self.document("list")
        # The four cameras, and the one in its boot loader beside them.
        self.assertEqual([c["serial"] for c in listed["cameras"]],
                         ["12345678", "23456789", "34567890", "45678901", "-"])
        pe = listed["cameras"][0]
        self.assertEqual((pe["model"], pe["status"]), ("PE013MG", "Issues"))
        self.assertIn({"name": "firmware CPU", "value": "02.25", "status": "verified"}, pe["properties"])
        self.assertIn({"name": "firmware FPGA", "value": "01.16", "status": "warning"}, pe["properties"])

        updates, _ = self.document("updates")
        fpga = [c for c in updates["cameras"][0]["components"] if c["name"] == "firmware FPGA"][0]
        self.assertEqual(fpga, {"name": "firmware FPGA", "kind": "FPGA1", "current": "01.16", "available": "01.18",
                                "out_of_date": True})

        diagnosed, _ = self.document("diagnose")
        chain = [c for c in diagnosed["chains"] if c["camera"] == "45678901"][0]["hops"]
        self.assertEqual(chain[-1]["warnings"], ["width"])
        self.assertIn("Less than the camera needs: link width", chain[-1]["explanation"])

        path = os.path.join(self.world.folder, "out", "r.xml")
        os.makedirs(os.path.dirname(path))
        reported, _ = self.document("report", "out/r.xml")
        self.assertEqual(reported["path"], path)
        self.assertEqual(ET.parse(path).getroot().tag, "ostrel_diag_data")

        text = self.world.run("list")
        self.assertEqual(text.returncode, 0)
        self.assertTrue(text.stdout.startswith("STATUS   MODEL               S/N       INTERFACE\n"
                                               "Issues   PE013MG             12345678  USB 3.0\n"),
                        text.stdout)
        self.assertNotIn("SetStatus", text.stdout + text.stderr, "the running log stays out without --verbose")
        listed, verbose = self.document("--verbose", "list")
        self.assertEqual(listed["cameras"][0]["serial"], "12345678")
        self.assertIn("SetStatus", verbose.stderr, "with --verbose the running log goes to standard error")

    def test_each_camera_says_its_link_and_the_schema_refuses_a_key_it_does_not_name(self):
        listed, _ = self.document("list")
        links = {c["serial"]: c.get("link") for c in listed["cameras"]}
        self.assertEqual(links["12345678"], {"kind": "usb", "version": "3.0"})
        self.assertEqual(links["34567890"], {"kind": "usb", "version": "2.0"})
        self.assertEqual(links["45678901"], {"kind": "pcie", "generation": 3, "lanes": 2, "max_lanes": 4})
        self.assertIsNone(links["-"], "a camera in its boot loader has no link in the hardware report")
        # The documents are closed: a misspelt or unknown key anywhere fails the schema.
        for where, change in (("document", lambda d: d.update(camras=[])),
                              ("camera", lambda d: d["cameras"][0].update(seriall="1")),
                              ("property", lambda d: d["cameras"][0]["properties"][0].update(verified=True)),
                              ("link", lambda d: d["cameras"][0]["link"].update(speed="5000"))):
            with self.subTest(where=where):
                document = json.loads(json.dumps(listed))
                change(document)
                with self.assertRaises(jsonschema.ValidationError):
                    jsonschema.validate(document, SCHEMA, cls=jsonschema.Draft202012Validator)

    def test_issues_are_those_of_the_windows_report(self):
        diagnosed, _ = self.document("diagnose")
        run = self.world.run("-hide_ui", "-save_diag", "-diag_path", "window.xml", "-autoclose", program=OSTREL,
                             environment={"OSTREL_PROMPTS": "yes"})
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        report = ET.parse(os.path.join(self.world.folder, "window.xml")).getroot()
        from_report = [(int(i.findtext("id")), i.findtext("sn") or None, i.findtext("param_handle") or None,
                        i.findtext("details") or "", i.findtext("is_internal") == "1", i.findtext("cause") or "")
                       for i in report.find("issues")]
        from_ctl = [(i["id"], i["camera"], i["property"], i["details"], i["internal"], i["description"])
                    for i in diagnosed["issues"]]
        self.assertGreater(len(from_ctl), 5)
        self.assertEqual(from_ctl, from_report)
        for issue in diagnosed["issues"]:
            if issue["id"] == 3003:
                self.assertEqual(issue["steps"], ["Update camera firmware by clicking on button Firmware."])

    def test_update_programs_the_camera_and_prints_its_new_version(self):
        updated, run = self.document("update", "--camera", "12345678", "--yes")
        self.assertTrue(updated["updated"])
        self.assertTrue(updated["read_again"])
        fpga = [c for c in updated["components"] if c["name"] == "firmware FPGA"][0]
        self.assertEqual((fpga["before"], fpga["after"]), ("01.16", "01.18"))
        self.assertIn("Question: Do you want to update firmware in PE013MG (sn:12345678)?", run.stderr)
        self.assertIn("[100%]", run.stderr, "progress lines go to standard error")

        text = self.world.run("update", "--camera", "12345678", "--kind", "FPGA1", "--yes")
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("firmware FPGA  01.16     01.18", text.stdout)

    def test_every_update_the_demo_offers_ends_with_the_offered_version(self):
        # What the demo offers must work there: each camera with an out-of-date component is updated and then
        # reads the version that was offered (as the window's "Update Firmware" does it).
        offers, _ = self.document("updates")
        cameras = [c for c in offers["cameras"] if any(p["out_of_date"] and p["kind"] for p in c["components"])]
        self.assertEqual(sorted(c["serial"] for c in cameras), ["12345678", "45678901"])
        for camera in cameras:
            with self.subTest(camera=camera["serial"]):
                updated, run = self.document("update", "--camera", camera["serial"], "--yes")
                self.assertTrue(updated["updated"], run.stderr)
                after = {c["name"]: c["after"] for c in updated["components"]}
                for component in camera["components"]:
                    if component["out_of_date"] and component["kind"]:
                        self.assertEqual(float(after[component["name"]]), float(component["available"]))

    def test_a_version_read_back_other_than_the_offered_one_fails(self):
        # Without the publisher's key nothing binds the image to the offered version: a server that sends an
        # image of 1.17 where the product data offers 1.18 gets it programmed, and the read-back says so.
        root = tempfile.mkdtemp(prefix="ostrelctl-root-")
        server = None
        try:
            for name in os.listdir(os.path.join(DEMO, "server")):
                shutil.copy(os.path.join(DEMO, "server", name), root)
            make_image = os.path.join(os.path.dirname(OSTRELCTL), "ostrel-make-image")
            subprocess.run([make_image, "--stamped", "16384", "1.17", os.path.join(root, "fw_PE013MG_type_F1.bin")],
                           check=True, capture_output=True)
            server, host = start_server(root, root, sign=False)
            document, run = self.document("update", "--camera", "12345678", "--kind", "FPGA1", "--yes", exit_code=2,
                                          environment={"OSTREL_UPDATE_HOST": host,
                                                       "OSTREL_PUBLISHER_KEY": "/nonexistent/key.pem"})
            self.assertFalse(document["updated"])
            self.assertIn("firmware FPGA reads 01.17 after the update, but 01.18 was offered.", run.stderr)
        finally:
            if server:
                server.kill()
                server.wait()
            shutil.rmtree(root, ignore_errors=True)

    def release(self, issued, fpga):
        """A copy of the demo's server folder as an older or newer release: its lists issued at `issued`, the
        PE013MG offered FPGA `fpga` with a stamped image of that version (signed as served)."""
        root = tempfile.mkdtemp(prefix="ostrelctl-release-")
        for name in os.listdir(os.path.join(DEMO, "server")):
            if name != "fw_PE013MG_type_F1.bin.sig":
                shutil.copy(os.path.join(DEMO, "server", name), root)
        for name in ("products_info.xml", "software_info.xml"):
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as data:
                text = data.read().replace('issued="2026-12-01T00:00:00Z"', 'issued="%s"' % issued)
            with open(path, "w", encoding="utf-8") as data:
                data.write(text.replace("C1:2.25,F1:1.18,", "C1:2.25,F1:%s," % fpga))
        make_image = os.path.join(os.path.dirname(OSTRELCTL), "ostrel-make-image")
        subprocess.run([make_image, "--stamped", "16384", fpga, os.path.join(root, "fw_PE013MG_type_F1.bin")],
                       check=True, capture_output=True)
        return root

    def fpga_of_pe013mg(self, environment):
        listed, _ = self.document("list", environment=environment)
        return [p["value"] for p in listed["cameras"][0]["properties"] if p["name"] == "firmware FPGA"][0]

    def test_a_pe_cameras_controller_version_is_read_in_decimal_digits(self):
        # The PE013MG's controller left at the version its generation reports, word 0x0430: a PE counts it
        # 04.48 (not 04.30), older than the 4.50 offered; an image of 4.50 then reads back as 04.50.
        root = self.release("2026-12-01T00:00:00Z", "1.18")
        world = tempfile.mkdtemp(prefix="ostrelctl-pe-")
        server = None
        try:
            with open(os.path.join(DEMO, "scenario.xml"), encoding="utf-8") as scenario:
                text = scenario.read()
            self.assertIn('<fx3 version="2.25" ', text)
            with open(os.path.join(world, "scenario.xml"), "w", encoding="utf-8") as scenario:
                scenario.write(text.replace('<fx3 version="2.25" ', "<fx3 "))
            os.symlink(root, os.path.join(world, "server"))
            products = os.path.join(root, "products_info.xml")
            with open(products, encoding="utf-8") as data:
                listed = data.read()
            with open(products, "w", encoding="utf-8") as data:
                data.write(listed.replace("C1:2.25,F1:1.18,", "C1:4.50,F1:1.18,"))
            os.remove(os.path.join(root, "fw_PE013MG_type_C1.bin.sig"))
            make_image = os.path.join(os.path.dirname(OSTRELCTL), "ostrel-make-image")
            subprocess.run([make_image, "--stamped", "8192", "4.50", "--boot", "--model", "PE013MG",
                            os.path.join(root, "fw_PE013MG_type_C1.bin")], check=True, capture_output=True)
            server, host = start_server(root, root)
            environment = {"OSTREL_UPDATE_HOST": host, "OSTREL_SIM": os.path.join(world, "scenario.xml"),
                           "OSTREL_SIM_STATE": world}
            updates, _ = self.document("updates", environment=environment)
            cpu = [c for c in updates["cameras"][0]["components"] if c["name"] == "firmware CPU"][0]
            self.assertEqual((cpu["current"], cpu["out_of_date"]), ("04.48", True))
            self.assertEqual(self.world.run("report", "pe.xml", environment=environment).returncode, 0)
            report = ET.parse(os.path.join(self.world.folder, "pe.xml")).getroot()
            shown = [p.findtext("value") for p in report.iter("param")
                     if p.findtext("name") == "firmware CPU"]
            self.assertIn("04.48", shown)

            updated, run = self.document("update", "--camera", "12345678", "--kind", "CPU1", "--yes",
                                         environment=environment)
            self.assertTrue(updated["updated"], run.stderr)
            cpu = [c for c in updated["components"] if c["name"] == "firmware CPU"][0]
            self.assertEqual((cpu["before"], cpu["after"]), ("04.48", "04.50"))
        finally:
            if server:
                server.kill()
                server.wait()
            shutil.rmtree(root, ignore_errors=True)
            shutil.rmtree(world, ignore_errors=True)

    def test_an_older_version_is_programmed_only_when_asked_for(self):
        # The Part's verdict stands (another first number is out of date), but 0.90 is older than the camera's
        # 01.16: the update refuses it without --allow-older and leaves the camera as it was.
        root = self.release("2026-12-01T00:00:00Z", "0.90")
        state = tempfile.mkdtemp(prefix="ostrelctl-world-")
        server = None
        try:
            server, host = start_server(root, root)
            environment = {"OSTREL_UPDATE_HOST": host, "OSTREL_SIM_STATE": state}
            updates, _ = self.document("updates", environment=environment)
            fpga = [c for c in updates["cameras"][0]["components"] if c["name"] == "firmware FPGA"][0]
            self.assertEqual((fpga["current"], fpga["available"], fpga["out_of_date"]), ("01.16", "00.90", True))
            metrics = self.world.run("metrics", environment=environment)
            self.assertIn('ostrel_camera_firmware_offered_older{serial="12345678",component="firmware FPGA"} 1',
                          metrics.stdout)

            document, run = self.document("update", "--camera", "12345678", "--yes", exit_code=2,
                                          environment=environment)
            self.assertFalse(document["updated"])
            self.assertIn("The offered firmware FPGA 00.90 is older than the installed 01.16.\n--allow-older programs it.",
                          run.stderr)
            self.assertNotIn("[100%]", run.stderr, "nothing was programmed")
            self.assertEqual(self.fpga_of_pe013mg(environment), "01.16")

            document, run = self.document("update", "--camera", "12345678", "--yes", "--allow-older",
                                          environment=environment)
            self.assertTrue(document["updated"], run.stderr)
            self.assertEqual(float(self.fpga_of_pe013mg(environment)), 0.90)
        finally:
            if server:
                server.kill()
                server.wait()
            shutil.rmtree(root, ignore_errors=True)
            shutil.rmtree(state, ignore_errors=True)

    def test_older_signed_lists_from_a_host_that_served_newer_ones_are_refused(self):
        # The same host first serves the current release, then (a stale mirror, or a man in the middle
        # replaying it) an older one with its genuine signatures: the older lists are refused, and even with
        # --allow-older nothing is programmed.
        current = self.release("2026-12-01T00:00:00Z", "1.18")
        old = self.release("2026-06-01T00:00:00Z", "0.90")
        serving = tempfile.mkdtemp(prefix="ostrelctl-serving-")
        seen = tempfile.mkdtemp(prefix="ostrelctl-seen-")
        server = None
        try:
            root = os.path.join(serving, "root")
            os.symlink(current, root)
            server, host = start_server(root, serving)
            environment = {"OSTREL_UPDATE_HOST": host, "OSTREL_SIM_STATE": os.path.join(seen, "world"),
                           "OSTREL_STATE_DIR": os.path.join(seen, "ostrel")}
            os.makedirs(environment["OSTREL_SIM_STATE"])
            updates, _ = self.document("updates", environment=environment)
            self.assertIn("01.18", [c["available"] for c in updates["cameras"][0]["components"]])

            os.unlink(root)
            os.symlink(old, root)
            document, run = self.document("--verbose", "update", "--camera", "12345678", "--yes", "--allow-older",
                                          exit_code=2, environment=environment)
            self.assertFalse(document["updated"])
            self.assertIn("\nthe update server's product data (issued 2026-06-01T00:00:00Z) is older than the data "
                          "seen on ", run.stderr)
            self.assertEqual(self.fpga_of_pe013mg(environment), "01.16")
            diagnosed, _ = self.document("--verbose", "diagnose", environment=environment)
            self.assertNotIn("0.90", json.dumps(diagnosed))
        finally:
            if server:
                server.kill()
                server.wait()
            for folder in (current, old, serving, seen):
                shutil.rmtree(folder, ignore_errors=True)

    def test_without_the_camera_library_list_and_updates_say_why_no_camera_is_found(self):
        # As the window does: the camera library could not be loaded (finding 2705, with its solution).
        environment = {"OSTREL_SIM": "", "OSTREL_CAMERA_LIBRARY": "/nonexistent/libveapi.so"}
        for command in ("list", "updates"):
            document, _ = self.document(command, environment=environment)
            self.assertEqual(document["cameras"], [])
            [finding] = document["findings"]
            self.assertEqual(finding["id"], 2705)
            self.assertIn("The camera library /nonexistent/libveapi.so could not be loaded", finding["details"])
            self.assertTrue(finding["solution"].startswith("Install the Velmora Software Package"))
            text = self.world.run(command, environment=environment)
            self.assertEqual(text.returncode, 0)
            self.assertTrue(text.stdout.startswith("No camera was found.\n2705  error  PC\n  The Velmora camera library "
                                                   "could not be loaded"), text.stdout)
            self.assertEqual(text.stderr, "")
        listed, _ = self.document("list")
        self.assertEqual(listed["findings"], [], "the demo's library is there")

    def test_a_signal_ends_the_run_cleanly(self):
        # SIGTERM (systemd stopping the watch) and SIGINT (Ctrl+C) during a scan that waits for a slow server,
        # with the debug capture running: the run ends with 128 + the signal, says so, and leaves nothing in
        # /dev/shm; the window program likewise.
        import signal
        logs = tempfile.mkdtemp(prefix="ostrelctl-slow-")
        server, host = start_server(os.path.join(DEMO, "server"), logs,
                                    extra=("--fault", "wait-6000", "--fault-file", "products_info.xml"))
        try:
            for program, arguments, stop in ((OSTRELCTL, ["report", "stopped.xml"], signal.SIGTERM),
                                             (OSTRELCTL, ["report", "stopped.xml"], signal.SIGINT),
                                             (OSTREL, ["-hide_ui", "-save_diag", "-autoclose"], signal.SIGTERM)):
                channel = "ostrel-stop-test-%d-%d" % (os.getpid(), stop)
                environment = dict(self.world.environment, OSTREL_UPDATE_HOST=host, OSTREL_DEBUG_CHANNEL=channel,
                                   OSTREL_PROMPTS="no")
                run = subprocess.Popen([program, *arguments], cwd=self.world.folder, env=environment,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                # The debug capture starts; the scan then waits 6 s for the product data.
                for _ in range(80):
                    if [n for n in os.listdir("/dev/shm") if channel in n] or run.poll() is not None:
                        break
                    time.sleep(0.05)
                self.assertTrue([n for n in os.listdir("/dev/shm") if channel in n], "the debug capture runs")
                self.assertIsNone(run.poll(), "the run is still scanning")
                run.send_signal(stop)
                out, err = run.communicate(timeout=60)
                with self.subTest(program=os.path.basename(program), signal=stop.name):
                    self.assertEqual(run.returncode, 128 + stop, err)
                    self.assertIn("stopped by " + stop.name, err)
                    self.assertEqual([n for n in os.listdir("/dev/shm") if channel in n], [])
        finally:
            server.kill()
            server.wait()
            shutil.rmtree(logs, ignore_errors=True)

    def test_an_unattended_repair_of_a_boot_loader_camera_ends_by_itself(self):
        # Nobody can choose the model of the camera in its boot loader: without OSTREL_EMERGENCY_MODEL the forced
        # pass fails at once with its reason (however questions are answered); with it the camera is repaired.
        emergency = {"OSTREL_SIM": os.path.join(DEMO, "emergency.xml")}
        arguments = ["-hide_ui", "-save_diag", "-diag_path", "repair.xml", "-autoclose", "-fw-prog-force", "CPU1"]
        for prompts in ("", "no", "yes"):
            with self.subTest(prompts=prompts):
                started = time.monotonic()
                run = subprocess.run([OSTREL, *arguments], cwd=self.world.folder, capture_output=True, text=True,
                                     env=dict(self.world.environment, OSTREL_PROMPTS=prompts, **emergency), timeout=60)
                self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
                self.assertLess(time.monotonic() - started, 30)
                self.assertIn("\nNo one can choose the model of the camera in its boot loader in a run nobody "
                              "watches: set OSTREL_EMERGENCY_MODEL", run.stdout)
        state = tempfile.mkdtemp(prefix="ostrelctl-repair-")
        try:
            repaired = dict(emergency, OSTREL_SIM_STATE=state, OSTREL_EMERGENCY_MODEL="PE013MG")
            run = self.world.run(*arguments, environment=repaired, program=OSTREL)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            listed, _ = self.document("list", environment=repaired)
            camera = listed["cameras"][0]
            self.assertEqual(camera["model"], "PE013MG")
            self.assertIn({"name": "firmware CPU", "value": "02.25", "status": "verified"}, camera["properties"])
        finally:
            shutil.rmtree(state, ignore_errors=True)

    def test_the_demos_broken_camera_is_repaired_unattended_and_alone(self):
        # The demo's camera in its boot loader sits beside four working ones: it is listed, and the emergency
        # update asked for on the command line repairs it and programs no other camera.
        listed, _ = self.document("list")
        self.assertIn(("Velmora Bootloader", "-", "Trouble"),
                      [(c["model"], c["serial"], c["status"]) for c in listed["cameras"]])
        diagnosed, _ = self.document("diagnose")
        self.assertIn((3007, "-"), [(i["id"], i["camera"]) for i in diagnosed["issues"]])
        state = tempfile.mkdtemp(prefix="ostrelctl-demo-repair-")
        try:
            environment = {"OSTREL_SIM_STATE": state, "OSTREL_EMERGENCY_MODEL": "PE013MG", "OSTREL_PROMPTS": "yes"}
            before, _ = self.document("list", environment=environment)
            run = self.world.run("-hide_ui", "-autoclose", "-fw-prog-force", "CPU1",
                                 environment=environment, program=OSTREL)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            after, _ = self.document("list", environment=environment)
            cameras = {c["serial"]: c for c in after["cameras"]}
            self.assertNotIn("-", cameras, "no camera is left in its boot loader")
            self.assertEqual(cameras["56742078"]["model"], "PE013MG")
            self.assertIn({"name": "firmware CPU", "value": "02.25", "status": "verified"},
                          cameras["56742078"]["properties"])
            for camera in before["cameras"]:
                if camera["serial"] != "-":
                    versions = lambda c: [p for p in c["properties"] if p["name"].startswith("firmware")]
                    self.assertEqual(versions(cameras[camera["serial"]]), versions(camera), camera["serial"])
        finally:
            shutil.rmtree(state, ignore_errors=True)

    def sibling_world(self):
        """The demo world whose process table has the maker's program running, whatever runs on this machine."""
        world = os.path.join(self.world.folder, "sibling.xml")
        with open(os.path.join(DEMO, "scenario.xml"), encoding="utf-8") as demo:
            text = demo.read().replace('<update_server root="server"/>',
                                       '<update_server root="%s"/>' % os.path.join(DEMO, "server"))
        with open(world, "w", encoding="utf-8") as scenario:
            scenario.write(text.replace("</ostrel_scenario>", '<process name="veCamTool"/></ostrel_scenario>'))
        return world

    def test_cameras_held_by_another_program(self):
        document, run = self.document("list", exit_code=1, environment={"OSTREL_SIM": self.sibling_world()})
        self.assertIn("holds the cameras", document["error"])
        self.assertIn("Camera already opened: Please close veCamTool in order to use Ostrel.", run.stderr)

    def test_a_metrics_run_that_cannot_scan_still_writes_its_file(self):
        # The last good figures must not stay for ever: a run held off by another Velmora program writes
        # scan_success 0 with its reason and a fresh time, and keeps the time of the last good scan.
        world = self.sibling_world()
        folder = tempfile.mkdtemp(prefix="ostrelctl-textfile-")

        def samples():
            with open(os.path.join(folder, "ostrel.prom")) as written:
                text = written.read()
            check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            return {line.rsplit(" ", 1)[0]: float(line.rsplit(" ", 1)[1])
                    for line in text.splitlines() if line and not line.startswith("#")}

        try:
            before = time.time()
            self.assertEqual(self.world.run("metrics", "--textfile", folder).returncode, 0)
            good = samples()
            self.assertEqual(good["ostrel_scan_success"], 1)
            self.assertNotIn('ostrel_scan_failure_info{reason="sibling_program"}', good)
            self.assertGreaterEqual(good["ostrel_last_scan_timestamp_seconds"], before - 1)
            self.assertEqual(good["ostrel_last_successful_scan_timestamp_seconds"],
                             good["ostrel_last_scan_timestamp_seconds"])
            time.sleep(0.05)
            run = self.world.run("metrics", "--textfile", folder, environment={"OSTREL_SIM": world})
            self.assertEqual(run.returncode, 1, run.stderr)
            failed = samples()
            self.assertEqual(failed["ostrel_scan_success"], 0)
            self.assertEqual(failed['ostrel_scan_failure_info{reason="sibling_program"}'], 1)
            self.assertGreater(failed["ostrel_last_scan_timestamp_seconds"],
                               good["ostrel_last_scan_timestamp_seconds"])
            self.assertLessEqual(failed["ostrel_last_scan_timestamp_seconds"], time.time() + 1)
            self.assertEqual(failed["ostrel_last_successful_scan_timestamp_seconds"],
                             good["ostrel_last_successful_scan_timestamp_seconds"])
            self.assertNotIn("ostrel_cameras", failed, "no figures of a scan that did not run")
        finally:
            shutil.rmtree(folder)

    def test_a_cameras_lock_is_one_for_every_session(self):
        # Another run (a desktop session, cron, the watch, another user) holds the PE013MG's lock: runs with and
        # without a runtime folder wait for it, then end with the code of a camera another program holds, and
        # nothing is programmed; once it is free the update goes through.
        import fcntl
        state = tempfile.mkdtemp(prefix="ostrelctl-world-")
        try:
            environment = {"OSTREL_SIM_STATE": state}
            self.document("list", environment=environment)
            locks = os.path.join(state, "locks")
            [name] = [n for n in os.listdir(locks) if "12345678" in n]
            with open(os.path.join(locks, name), "r+") as held:
                fcntl.flock(held, fcntl.LOCK_EX)
                without_runtime = dict(environment, XDG_RUNTIME_DIR="")
                run = self.world.run("update", "--camera", "12345678", "--kind", "FPGA1", "--yes",
                                     environment=without_runtime)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("holds a camera", run.stderr)
                run = self.world.run("list", environment=environment)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("holds a camera", run.stderr)
            self.assertEqual(self.fpga_of_pe013mg(environment), "01.16")
            updated, run = self.document("update", "--camera", "12345678", "--kind", "FPGA1", "--yes",
                                         environment=without_runtime)
            self.assertTrue(updated["updated"], run.stderr)
            self.assertEqual(self.fpga_of_pe013mg(environment), "01.18")
        finally:
            shutil.rmtree(state, ignore_errors=True)

    def test_a_camera_held_by_another_application_ends_every_command_with_an_error_document(self):
        world = os.path.join(self.world.folder, "held.xml")
        with open(world, "w", encoding="utf-8") as scenario:
            scenario.write("<ostrel_scenario><camera><param name='device_sn'>12345678</param>"
                           "<param name='device_name'>PE013MG</param><param name='device_type'>U3V</param>"
                           "<param name='device_loc_path'>L1</param><param name='device_inst_path'>P1</param>"
                           "<open status='57'/></camera></ostrel_scenario>")
        for command in (["list"], ["diagnose"], ["updates"], ["update", "--camera", "12345678", "--yes"],
                        ["report", "held_report.xml"]):
            with self.subTest(command=command[0]):
                document, run = self.document(*command, exit_code=1, environment={"OSTREL_SIM": world})
                self.assertEqual(document["error"], "Another application holds a camera; close it and try again.")
                self.assertIn("Camera already opened: Some application is using the camera.", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.world.folder, "held_report.xml")))
        # The metrics are figures, not a document: a stopped scan says so in them.
        run = self.world.run("metrics", environment={"OSTREL_SIM": world})
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("\nostrel_scan_success 0\n", run.stdout)

    def test_exit_codes(self):
        cases = [
            (["update", "--camera", "12345678"], {}, 4, "add --yes"),
            (["frobnicate"], {}, 4, "unknown command frobnicate"),
            (["update", "--camera", "12345678", "--kind", "FPGA9", "--yes"], {}, 4, "--kind needs a firmware kind"),
            (["list"], {"OSTREL_SIM": "/nonexistent/world.xml"}, 3, "/nonexistent/world.xml"),
            (["update", "--camera", "99999999", "--yes"], {}, 2, "No camera with serial number 99999999"),
            (["update", "--camera", "12345678", "--file", "FPGA1", "/nonexistent.bin", "--yes"], {}, 2, ""),
            (["report", "/nonexistent/r.xml"], {}, 5, "could not be written to /nonexistent/r.xml"),
            (["replay", "r.xml"], {}, 4, "replay REPORT --world DIR"),
            (["list", "--world", "w"], {}, 4, "--world belongs to the replay command"),
            (["replay", "/nonexistent/r.xml", "--world", "w"], {}, 5, "The report /nonexistent/r.xml cannot be opened"),
        ]
        fifo = os.path.join(self.world.folder, "fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        cases.append((["update", "--camera", "12345678", "--file", "FPGA1", fifo, "--yes"], {}, 4,
                      "not a regular file"))
        cases.append((["update", "--camera", "12345678", "--file", "FPGA1", self.world.folder, "--yes"], {}, 4,
                      "not a regular file"))
        # Kinds that make no job (none the camera's series has, or no definitions file at all): nothing runs
        # and nothing is said to be updated.
        for kind in ["CPU5", "MMDESC", "U3VMOD"]:
            cases.append((["update", "--camera", "12345678", "--kind", kind, "--yes"], {}, 2,
                          "This camera has no firmware option " + kind))
        cases.append((["update", "--camera", "12345678", "--kind", "FPGA1", "--yes"], {"definitions": None}, 2,
                      "This camera has no firmware option FPGA1"))
        definitions = os.path.join(self.world.folder, "tools", "fw_update_tools_map.xml")
        for arguments, environment, exit_code, reason in cases:
            with self.subTest(arguments=arguments, environment=environment):
                without_definitions = environment.pop("definitions", False) is None
                if without_definitions:
                    os.rename(definitions, definitions + ".away")
                try:
                    document, run = self.document(*arguments, exit_code=exit_code, environment=environment)
                finally:
                    if without_definitions:
                        os.rename(definitions + ".away", definitions)
                if exit_code != 2 or "error" in document:
                    self.assertIn(reason, document["error"])
                    self.assertIn(reason, run.stderr)
                else:
                    self.assertFalse(document["updated"])
                    self.assertIn(reason, run.stderr)

    def test_metrics_of_the_demo_pass_promtool_and_say_what_the_demo_shows(self):
        run = self.world.run("metrics")
        self.assertEqual(run.returncode, 0, run.stderr)
        check = subprocess.run(["promtool", "check", "metrics"], input=run.stdout, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        samples = {}
        for line in run.stdout.splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                samples[name] = float(value)
        expected = {
            "ostrel_cameras": 5,
            "ostrel_scan_success": 1,
            "ostrel_update_server_reachable": 1,
            'ostrel_camera_info{serial="45678901",model="RL031MC",interface="PCIe",family="RL"}': 1,
            'ostrel_camera_usb_version{serial="34567890"}': 2,
            'ostrel_camera_firmware_up_to_date{serial="12345678",component="firmware FPGA"}': 0,
            'ostrel_camera_firmware_up_to_date{serial="23456789",component="firmware FPGA"}': 1,
            'ostrel_camera_firmware_up_to_date{serial="-",component="firmware CPU"}': 0,
            'ostrel_camera_pcie_link_width_lanes{serial="45678901"}': 2,
            'ostrel_camera_pcie_link_max_width_lanes{serial="45678901"}': 4,
            'ostrel_host_setup_findings{camera="34567890",id="2703"}': 1,
        }
        for name, value in expected.items():
            with self.subTest(sample=name):
                self.assertEqual(samples.get(name), value, run.stdout)
        self.assertIn('ostrel_camera_firmware_info{serial="12345678",component="firmware FPGA",version="01.16",'
                      'available="01.18"}', samples)
        self.assertGreater(samples["ostrel_scan_duration_seconds"], 0)

        # For node_exporter's textfile collector: the file whole, nothing else left in the folder.
        folder = tempfile.mkdtemp(prefix="ostrelctl-textfile-")
        try:
            run = self.world.run("metrics", "--textfile", folder)
            self.assertEqual((run.returncode, run.stdout), (0, ""), run.stderr)
            self.assertEqual(os.listdir(folder), ["ostrel.prom"])
            with open(os.path.join(folder, "ostrel.prom")) as written:
                self.assertIn("ostrel_cameras 5\n", written.read())
        finally:
            shutil.rmtree(folder)
        # A camera's texts are quoted as the format wants: promtool takes what a hostile model name makes.
        odd = os.path.join(self.world.folder, "odd_model.xml")
        with open(os.path.join(DEMO, "scenario.xml")) as demo:
            scenario = demo.read().replace("<param name=\"device_name\">PH025C</param>",
                                           "<param name=\"device_name\">PH\"02\\5C</param>")
        with open(odd, "w") as written:
            written.write(scenario)
        os.symlink(os.path.join(DEMO, "server"), os.path.join(self.world.folder, "server"))
        run = self.world.run("metrics", environment={"OSTREL_SIM": odd})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('model="PH\\"02\\\\5C"', run.stdout)
        check = subprocess.run(["promtool", "check", "metrics"], input=run.stdout, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

        run = self.world.run("metrics", "--textfile", "/nonexistent")
        self.assertEqual(run.returncode, 5)
        self.assertIn("The metrics could not be written into /nonexistent", run.stderr)
        self.assertIn("--json does not apply", self.world.run("--json", "metrics").stdout)

    def test_metrics_count_the_cameras_gone_since_an_earlier_run(self):
        def camera(serial):
            return (f"<camera><param name='device_sn'>{serial}</param><param name='device_name'>RL031MC</param>"
                    f"<param name='device_type'>PCIe</param><param name='device_loc_path'>L{serial}</param>"
                    f"<param name='device_inst_path'>P{serial}</param></camera>")

        worlds = {}
        for name, serials in (("both", ["11111111", "22222222"]), ("one", ["11111111"])):
            worlds[name] = os.path.join(self.world.folder, f"history_{name}.xml")
            with open(worlds[name], "w") as world:
                world.write("<ostrel_scenario>" + "".join(camera(s) for s in serials) + "</ostrel_scenario>")
        state = os.path.join(self.world.folder, "history.state")
        # What another program or a broken disk left in the file is passed over.
        with open(state, "wb") as garbage:
            garbage.write(b"\xff\x00 1 x\n\xff 1 0\n" + b"y" * 100000 + b"\nno-number 1 -3\n")
        counts = []
        for name in ("both", "one", "one", "both", "one"):
            run = self.world.run("metrics", "--state", state, environment={"OSTREL_SIM": worlds[name]})
            self.assertEqual(run.returncode, 0, run.stderr)
            counts.append([line for line in run.stdout.splitlines()
                           if line.startswith("ostrel_camera_disappearances_total{")])
        gone = 'ostrel_camera_disappearances_total{serial="22222222"} '
        self.assertEqual([[line for line in lines if line.startswith(gone)] for lines in counts],
                         [[gone + "0"], [gone + "1"], [gone + "1"], [gone + "1"], [gone + "2"]])
        self.assertIn('ostrel_camera_disappearances_total{serial="11111111"} 0', counts[-1])
        with open(state) as kept:
            self.assertEqual(kept.read(), "11111111 1 0\n22222222 0 2\n")

    def test_outputs_in_a_folder_another_user_may_change_are_never_written_through_links(self):
        # A shared folder (as /tmp) where another user planted links to a file of root's and to a device, and
        # a FIFO as the state file: nothing is written through them, the run does not hang, and it says why.
        shared = os.path.join(self.world.folder, "shared")
        os.makedirs(shared)
        os.chmod(shared, 0o1777)
        victim = os.path.join(self.world.folder, "victim")
        with open(victim, "w") as precious:
            precious.write("precious\n")
        os.symlink(victim, os.path.join(shared, "ostrel.prom"))
        os.symlink("/dev/full", os.path.join(shared, "r.xml"))
        os.mkfifo(os.path.join(shared, "cameras.state"))
        run = self.world.run("metrics", "--textfile", shared)
        self.assertEqual(run.returncode, 5, run.stderr)
        self.assertIn(shared + "/ostrel.prom is a link in " + shared + ", a folder other users may change: nothing "
                      "is written through it", run.stderr)
        run = self.world.run("metrics", "--state", os.path.join(shared, "cameras.state"))
        self.assertEqual(run.returncode, 5, run.stderr)
        self.assertIn("cameras.state is no regular file in", run.stderr)
        run = self.world.run("report", os.path.join(shared, "r.xml"))
        self.assertEqual(run.returncode, 5, run.stderr)
        self.assertIn("r.xml is a link in", run.stderr)
        with open(victim) as precious:
            self.assertEqual(precious.read(), "precious\n")
        self.assertTrue(os.path.islink(os.path.join(shared, "ostrel.prom")))
        # A regular file there, and /dev/null named directly, are written as before.
        self.assertEqual(self.world.run("report", os.path.join(shared, "mine.xml")).returncode, 0)
        self.assertEqual(self.world.run("metrics", "--state", "/dev/null").returncode, 0)

    def test_prometheus_scrapes_the_metrics_through_node_exporter(self):
        # Debian's prometheus and node_exporter on loopback ports: the textfile collector reads what ostrelctl
        # wrote, and Prometheus' HTTP API answers queries of a dashboard.
        import socket
        import urllib.parse
        import urllib.request

        def free_port():
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                return probe.getsockname()[1]

        folder = tempfile.mkdtemp(prefix="ostrelctl-prometheus-")
        processes = []
        try:
            # As the package lays it out: the watch writes its own folder, and node_exporter's textfile folder
            # (where other collectors write too) links to the file.
            textfiles, metrics = os.path.join(folder, "textfiles"), os.path.join(folder, "ostrel-metrics")
            os.makedirs(textfiles)
            os.makedirs(metrics)
            os.symlink(os.path.join(metrics, "ostrel.prom"), os.path.join(textfiles, "ostrel.prom"))
            run = self.world.run("metrics", "--textfile", metrics)
            self.assertEqual(run.returncode, 0, run.stderr)
            exporter_port, prometheus_port = free_port(), free_port()
            with open(os.path.join(folder, "prometheus.yml"), "w") as config:
                config.write("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: node\n"
                             f"    static_configs:\n      - targets: ['127.0.0.1:{exporter_port}']\n")
            log = open(os.path.join(folder, "servers.log"), "w")
            processes.append(subprocess.Popen(
                ["prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{exporter_port}",
                 "--collector.disable-defaults", "--collector.textfile",
                 f"--collector.textfile.directory={textfiles}"], stdout=log, stderr=subprocess.STDOUT))
            processes.append(subprocess.Popen(
                ["prometheus", f"--config.file={os.path.join(folder, 'prometheus.yml')}",
                 f"--storage.tsdb.path={os.path.join(folder, 'data')}",
                 f"--web.listen-address=127.0.0.1:{prometheus_port}"], stdout=log, stderr=subprocess.STDOUT))

            def query(expression):
                url = (f"http://127.0.0.1:{prometheus_port}/api/v1/query?" +
                       urllib.parse.urlencode({"query": expression}))
                with urllib.request.urlopen(url, timeout=5) as answer:
                    return json.load(answer)["data"]["result"]

            cameras = []
            for _ in range(300):  # up to 30 s for both to start and the first scrapes
                try:
                    cameras = query("ostrel_camera_info")
                except OSError:
                    cameras = []
                if len(cameras) == 5:
                    break
                time.sleep(0.1)
            self.assertEqual(sorted(c["metric"]["model"] for c in cameras),
                             ["PA009M", "PE013MG", "PH025C", "RL031MC", "Velmora Bootloader"])
            self.assertEqual([r["value"][1] for r in query("node_textfile_scrape_error")], ["0"])
            outdated = query("ostrel_camera_firmware_up_to_date == 0")
            self.assertIn(("12345678", "firmware FPGA"),
                          [(r["metric"]["serial"], r["metric"]["component"]) for r in outdated])
            narrow = query("ostrel_camera_pcie_link_width_lanes < ostrel_camera_pcie_link_max_width_lanes")
            self.assertEqual([r["metric"]["serial"] for r in narrow], ["45678901"])
            # The shipped alert rules are valid, and their expressions find what the demo shows.
            check = subprocess.run(["promtool", "check", "rules", RULES], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            self.assertEqual([r["metric"]["serial"] for r in query("ostrel_camera_usb_version < 3")], ["34567890"])
        finally:
            for process in processes:
                process.kill()
                process.wait()
            shutil.rmtree(folder, ignore_errors=True)

    def test_bash_completes_commands_and_kinds(self):
        def complete(*words):
            script = (f"source {COMPLETION}; COMP_WORDS=(ostrelctl {' '.join(words)}); "
                      f"COMP_CWORD={len(words)}; _ostrelctl; echo \"${{COMPREPLY[*]}}\"")
            return subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.split()

        self.assertEqual(complete("up"), ["updates", "update"])
        self.assertEqual(complete("update", "--kind", "FP"), ["FPGA1", "FPGA2"])
        self.assertEqual(complete("update", "--file", "U3"), ["U3VMAN", "U3VMOD"])
        self.assertIn("--yes", complete("update", "--camera", "1", "--"))
        self.assertEqual(complete("list", "--j"), ["--json"])
        self.assertEqual(complete("me"), ["metrics"])
        self.assertEqual(complete("metrics", "--t"), ["--textfile"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[6:], verbosity=2)
