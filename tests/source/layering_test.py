#!/usr/bin/python3
"""The folders of src/ stand on floors: a file includes only its own folder and folders on lower floors,
so that no include runs back up. The program's entry (main.cpp) alone stands above the window. Issues are
raised by their names, never by bare numbers. Every lock is the annotated one. Nothing changes the process's folder, and only the entry points
end the process."""

import os
import re
import sys
import unittest

FLOORS = {
    "util": 0,
    "platform": 1,
    "Libs": 1,
    "debugcapture": 2,
    "inventory": 2,
    "firmware": 3,
    "sim": 3,  # its cameras show their versions as their families do
    "server": 4,
    "diagnostics": 5,
    "update": 5,
    "app": 6,
    "ui": 7,
}
ENTRY = {"app/main.cpp"}  # the window program's entry starts the window
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z]+)/', re.MULTILINE)


def upward_includes(src):
    found = []
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in FLOORS:
            found.append(f"{folder}/ stands on no floor: add it to the table")
            continue
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".h.in")):
                    continue
                path = os.path.join(root, name)
                relative = os.path.relpath(path, src)
                with open(path, encoding="utf-8") as source:
                    for target in INCLUDE.findall(source.read()):
                        if target == folder or target not in FLOORS:
                            continue
                        if FLOORS[target] >= FLOORS[folder] and relative not in ENTRY:
                            found.append(f"{relative} includes {target}/ (floor {FLOORS[target]} from floor "
                                         f"{FLOORS[folder]})")
    return found


RAISED_BY_NUMBER = re.compile(r"New(?:Public|Internal)Issue\(\s*\d")


def source_lines(src):
    """(path relative to src, line number, line) of every C++ source line under src."""
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        yield os.path.relpath(path, src), number, line


def issues_raised_by_number(src):
    return [f"{relative}:{number}: {line.strip()}" for relative, number, line in source_lines(src)
            if RAISED_BY_NUMBER.search(line)]


# Calls that change what every thread of the process shares, and where each may stand.
PROCESS_WIDE = (
    # (current_path(error) only reads the folder.)
    (re.compile(r"\b(?:f?chdir\s*\(|current_path\s*\((?!\s*error\s*\))\s*[^)\s])"), set()),
    (re.compile(r"->\s*ExitProcess\s*\("), {"app/main.cpp", "app/ctl_main.cpp", "app/report_main.cpp"}),
)


def process_wide_calls(src):
    found = []
    for relative, number, line in source_lines(src):
        code = line.split("//", 1)[0]
        for pattern, allowed in PROCESS_WIDE:
            if pattern.search(code) and relative not in allowed:
                found.append(f"{relative}:{number}: {line.strip()}")
    return found


# The environment is read only where the program meets the world: the entry points, the platform's adapters
# and the simulator. The logic reads its settings through the Settings object the ports hand it.
ENVIRONMENT_READS = re.compile(r"\b(?:std::)?(?:getenv|secure_getenv|GetSetting|Hex16Setting|Hex32Setting|SecondsSetting)\s*\(")
READS_ENVIRONMENT = ("app/", "platform/", "sim/")


def code_matching(src, pattern, exempt):
    """The lines outside the exempt folders whose code (comments left out) matches the pattern."""
    return [f"{relative}:{number}: {line.strip()}" for relative, number, line in source_lines(src)
            if not relative.startswith(exempt) and pattern.search(line.split("//", 1)[0])]


def environment_reads(src):
    return code_matching(src, ENVIRONMENT_READS, READS_ENVIRONMENT)


# Every lock is the annotated Mutex of util/mutex.h, so that clang's analysis sees which data it guards.
BARE_LOCKS = re.compile(r"\bstd::(?:(?:recursive_|timed_|shared_)?mutex|lock_guard|unique_lock|scoped_lock)\b")


def bare_locks(src):
    return code_matching(src, BARE_LOCKS, ("util/",))


SETTING = re.compile(r'Setting\s+k\w+\{"([A-Z0-9_]+)",\s*"([^"]*)"')
README_ROW = re.compile(r"^\| `([A-Z0-9_]+)` \|.*\| ([^|]*) \|$", re.MULTILINE)


def settings_without_rows(src):
    """The settings of platform/settings.h that the README's table lacks, or gives another default."""
    with open(os.path.join(src, "platform", "settings.h"), encoding="utf-8") as header:
        settings = SETTING.findall(header.read())
    with open(os.path.join(src, os.pardir, "README.md"), encoding="utf-8") as readme:
        rows = dict(README_ROW.findall(readme.read()))
    found = []
    for name, default in settings:
        if name not in rows:
            found.append(f"{name} has no row in the README's settings table")
        elif default and f"`{default}`" not in rows[name]:
            found.append(f"{name}: the README's default is {rows[name].strip()}, settings.h says {default}")
    return found


class LayeringTest(unittest.TestCase):
    def test_every_setting_has_its_row_in_the_readme(self):
        self.assertEqual(settings_without_rows(SRC), [])

    def test_no_include_runs_back_up(self):
        self.assertEqual(upward_includes(SRC), [])

    def test_every_issue_is_raised_by_its_name(self):
        self.assertEqual(issues_raised_by_number(SRC), [])

    def test_nothing_changes_the_folder_or_ends_the_process_from_below(self):
        self.assertEqual(process_wide_calls(SRC), [])

    def test_the_logic_reads_no_environment(self):
        self.assertEqual(environment_reads(SRC), [])

    def test_every_lock_is_the_annotated_mutex(self):
        self.assertEqual(bare_locks(SRC), [])

    def found_in(self, check, files):
        """What the check finds in a small tree of these files (path: text)."""
        import tempfile
        with tempfile.TemporaryDirectory() as tree:
            for path, text in files.items():
                os.makedirs(os.path.join(tree, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(tree, path), "w", encoding="utf-8") as source:
                    source.write(text)
            return check(tree)

    def test_the_checks_see_what_they_refuse(self):
        lock = "// std::mutex in a comment\nstd::mutex mutex_;\nMutex guarded_;\n"
        read = "// GetSetting(x) in a comment\nlong s = SecondsSetting(settings::kStallTimeout);\n"
        cases = [
            (bare_locks, {"sim/a.h": lock, "util/a.h": lock}, ["sim/a.h:2: std::mutex mutex_;"]),
            (environment_reads, {"server/a.cpp": read, "platform/a.cpp": read},
             ["server/a.cpp:2: long s = SecondsSetting(settings::kStallTimeout);"]),
        ]
        for check, files, expected in cases:
            with self.subTest(check=check.__name__):
                self.assertEqual(self.found_in(check, files), expected)

    def test_the_check_sees_an_upward_include(self):
        # The rule itself, on a small tree: a controller that includes the command line is found.
        import tempfile
        with tempfile.TemporaryDirectory() as tree:
            for folder, text in (("inventory", '#include "app/command_line.h"\n'), ("app", '#include "util/x.h"\n')):
                os.makedirs(os.path.join(tree, folder))
                with open(os.path.join(tree, folder, "a.h"), "w", encoding="utf-8") as header:
                    header.write(text)
            self.assertEqual(upward_includes(tree), ["inventory/a.h includes app/ (floor 6 from floor 2)"])

    def test_the_check_sees_a_folder_change_and_a_deep_end(self):
        import tempfile
        with tempfile.TemporaryDirectory() as tree:
            os.makedirs(os.path.join(tree, "inventory"))
            with open(os.path.join(tree, "inventory", "a.cpp"), "w", encoding="utf-8") as source:
                source.write("fs::current_path(error);\nchdir(\"tools\");\nports.processes->ExitProcess(1);\n")
            self.assertEqual(process_wide_calls(tree), ['inventory/a.cpp:2: chdir("tools");',
                                                        "inventory/a.cpp:3: ports.processes->ExitProcess(1);"])


if __name__ == "__main__":
    SRC = sys.argv.pop(1)
    unittest.main()
