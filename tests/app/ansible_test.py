#!/usr/bin/python3
"""The Ansible role of contrib/ansible, run by Debian's ansible-playbook with a local connection over
simulated PCs (each a demo world with its own update server and a state folder that keeps what a run
programmed for the next): check mode lists the updates and programs nothing, the real run programs them and
reports changed, a second run changes nothing, and a PC whose update fails fails its host and ends the
rollout before the next batch.

Usage: ansible_test.py OSTRELCTL UPDATE_SERVER HWINFO_LIBRARY SOURCE_DIR [TEST...]"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import update_server

OSTRELCTL, UPDATE_SERVER, HWINFO, SOURCE = sys.argv[1:5]
DEMO = os.path.join(SOURCE, "demo")
PLAYBOOK = os.path.join(SOURCE, "contrib", "ansible", "rollout.yml")
SIGN_KEY = os.path.join(SOURCE, "tests", "fixtures", "package", "demo_publisher_private.pem")


class Pc:
    """A simulated inspection PC: a working folder as ./run lays it out, the demo world with a state folder,
    and an update server of its own (with a fault, for a PC whose update fails)."""

    def __init__(self, name, parent, server_fault=()):
        self.name = name
        self.folder = os.path.join(parent, name)
        for sub in ("tools", "temp", "logs"):
            os.makedirs(os.path.join(self.folder, sub))
        os.symlink(HWINFO, os.path.join(self.folder, "tools", "libostrel_hwinfo.so"))
        shutil.copy(os.path.join(DEMO, "tools", "fw_update_tools_map.xml"), os.path.join(self.folder, "tools"))
        self.server, host = update_server.start_server(UPDATE_SERVER, os.path.join(DEMO, "server"),
                                                       os.path.join(self.folder, "logs"), SIGN_KEY, server_fault)
        self.environment = {
            "OSTREL_SIM": os.path.join(DEMO, "scenario.xml"),
            "OSTREL_SIM_STATE": os.path.join(self.folder, "state"),
            "OSTREL_UPDATE_HOST": host,
            "OSTREL_PUBLISHER_KEY": os.path.join(DEMO, "publisher_key.pem"),
            "XDG_RUNTIME_DIR": self.folder,
            "QT_QPA_PLATFORM": "offscreen",
        }

    def host_vars(self):
        return {"ansible_connection": "local", "ansible_python_interpreter": sys.executable,
                "ostrel_ctl": OSTRELCTL, "ostrel_chdir": self.folder, "ostrel_environment": self.environment}

    def due(self):
        """Serial numbers of the cameras with a component out of date, as ostrelctl sees them now."""
        run = subprocess.run([OSTRELCTL, "--json", "updates"], cwd=self.folder,
                             env=dict(os.environ, **self.environment), capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        return sorted(c["serial"] for c in json.loads(run.stdout)["cameras"]
                      if any(p["out_of_date"] and p["kind"] for p in c["components"]))

    def close(self):
        self.server.kill()
        self.server.wait()


class AnsibleRolloutTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ostrel-ansible-")
        self.pcs = []

    def tearDown(self):
        for pc in self.pcs:
            pc.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def pc(self, name, server_fault=()):
        self.pcs.append(Pc(name, self.folder, server_fault))
        return self.pcs[-1]

    def rollout(self, pcs, *arguments, batches=None, variables=None):
        """ansible-playbook on the example playbook; its exit code, output and recap per host."""
        inventory = os.path.join(self.folder, "inventory.json")
        with open(inventory, "w") as file:
            json.dump({"inspection_pcs": {"hosts": {pc.name: pc.host_vars() for pc in pcs}}}, file)
        extra = ["-e", json.dumps({"ostrel_batches": batches})] if batches else []
        extra += ["-e", json.dumps(variables)] if variables else []
        environment = dict(os.environ, ANSIBLE_LOCAL_TEMP=os.path.join(self.folder, "ansible-tmp"),
                           ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0", ANSIBLE_RETRY_FILES_ENABLED="0",
                           ANSIBLE_CONFIG=os.path.join(self.folder, "none.cfg"))
        run = subprocess.run(["ansible-playbook", "-i", inventory, PLAYBOOK, *extra, *arguments], cwd=self.folder,
                             env=environment, capture_output=True, text=True, timeout=900)
        recap = {}
        for line in run.stdout.split("PLAY RECAP")[-1].splitlines():
            match = re.match(r"(\S+)\s+: (.*)", line)
            if match:
                recap[match.group(1)] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", match.group(2))}
        return run.returncode, run.stdout + run.stderr, recap

    def test_check_mode_lists_the_updates_the_real_run_programs_them_once(self):
        pcs = [self.pc("pc1"), self.pc("pc2")]
        code, output, recap = self.rollout(pcs, "--check")
        self.assertEqual(code, 0, output)
        # Each component with the version it has and the version it would get.
        self.assertIn("PE013MG (sn:12345678): firmware FPGA 01.16 → 01.18", output)
        self.assertIn("RL031MC (sn:45678901): firmware FPGA", output)
        for pc in pcs:
            self.assertEqual(recap[pc.name]["changed"], 1, output)  # the recap counts tasks, not cameras
            self.assertEqual(pc.due(), ["12345678", "45678901"], "check mode programs nothing")

        code, output, recap = self.rollout(pcs, "--diff")
        self.assertEqual(code, 0, output)
        for pc in pcs:
            self.assertEqual((recap[pc.name]["changed"], recap[pc.name]["failed"]), (2, 0), output)
            self.assertEqual(pc.due(), [], "the real run programs every update")
        self.assertIn("firmware FPGA: 01.16 → 01.18", output, "--diff shows each component before and after")

        code, output, recap = self.rollout(pcs)
        self.assertEqual(code, 0, output)
        for pc in pcs:
            self.assertEqual(recap[pc.name]["changed"], 0, output)

    def test_a_failed_update_fails_its_host_and_ends_the_rollout_before_the_next_batch(self):
        # The server of the first PC has lost the PE013MG's FPGA image: the update cannot download it.
        failing = self.pc("pc-a", ("--fault", "404", "--fault-file", "fw_PE013MG_type_F1.bin"))
        later = self.pc("pc-b")
        code, output, recap = self.rollout([failing, later], batches=[1])
        self.assertNotEqual(code, 0, output)
        self.assertEqual(recap[failing.name]["failed"], 1, output)
        self.assertNotIn(later.name, recap, "the next batch does not start")
        self.assertIn("the server answered HTTP 404", output)
        self.assertIn("ostrelctl ended with exit code 2:", output, "the host fails with ostrelctl's own message")
        self.assertNotIn("has no attribute", output)
        self.assertEqual(recap[failing.name]["changed"], 0, "a failed update is no change")
        self.assertEqual(failing.due(), ["12345678", "45678901"], "after a failed update no other camera is touched")
        self.assertEqual(later.due(), ["12345678", "45678901"])

    def test_cameras_are_chosen_by_exact_serial_numbers(self):
        pc = self.pc("pc1")
        # A string would select by substring, a number would lose leading zeros: both are refused.
        for wrong in ("9912345678", [12345678]):
            with self.subTest(ostrel_cameras=wrong):
                code, output, recap = self.rollout([pc], variables={"ostrel_cameras": wrong})
                self.assertNotEqual(code, 0, output)
                self.assertIn("ostrel_cameras must be a list of serial numbers, each a string", output)
                self.assertEqual(pc.due(), ["12345678", "45678901"])
        code, output, recap = self.rollout([pc], variables={"ostrel_cameras": ["12345678", "99945678"]})
        self.assertEqual(code, 0, output)
        self.assertEqual(pc.due(), ["45678901"], "only the camera named exactly is programmed")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:])
