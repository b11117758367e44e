#!/usr/bin/python3
"""Runs clang's thread-safety analysis over every source file of src/ as the build compiles it (from the
build's compile_commands.json): a lock taken where the annotations say it is not, or data touched without the
lock that guards it, fails. Usage: thread_safety_check.py BUILD_DIR SRC_DIR [JOBS]"""

import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys

GCC_ONLY = {"-fno-semantic-interposition"}


def clang_command(entry, clang):
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    command = [clang, "-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety"]
    skip = False
    for argument in arguments[1:]:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
            continue
        if argument in ("-c", "-MD", "-MMD") or argument in GCC_ONLY:
            continue
        command.append(argument)
    # The build's flags are gcc's (the sanitizer builds add some clang does not know): only the analysis counts.
    command.append("-Wno-unknown-warning-option")
    return command


def check(entry, clang):
    run = subprocess.run(clang_command(entry, clang), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], run.returncode, run.stderr


def main():
    build, src = sys.argv[1], os.path.realpath(sys.argv[2])
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    clang = shutil.which("clang++")
    if clang is None:
        print("clang++ is not installed (scripts/install-deps installs it)")
        return 1
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as commands:
        entries = [e for e in json.load(commands) if os.path.realpath(e["file"]).startswith(src + os.sep)]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for file, code, errors in pool.map(lambda e: check(e, clang), entries):
            if code != 0:
                failed += 1
                print(f"{file}:\n{errors}")
    print(f"{len(entries)} files analysed, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
