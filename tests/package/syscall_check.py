#!/usr/bin/python3
"""The system calls a traced run made (strace -f -o TRACE) that the unit's SystemCallFilter= lines would refuse,
with the groups as this machine's systemd defines them. Exit 1 when there is one.
Usage: syscall_check.py UNIT TRACE"""

import re
import subprocess
import sys


def group(name, seen=None):
    """The calls of a group (@name, nested groups included) or the call itself."""
    if not name.startswith("@"):
        return {name}
    seen = seen if seen is not None else set()
    if name in seen:
        return set()
    seen.add(name)
    listed = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True, text=True,
                            check=True).stdout.splitlines()[1:]
    calls = set()
    for line in listed:
        line = line.strip()
        if line and not line.startswith("#"):
            calls |= group(line, seen)
    return calls


def allowed_calls(unit):
    allowed, denied = None, set()
    with open(unit, encoding="utf-8") as text:
        for line in text:
            if not line.startswith("SystemCallFilter="):
                continue
            value = line.split("=", 1)[1].split()
            deny = value and value[0].startswith("~")
            names = set().union(*(group(v.lstrip("~")) for v in value)) if value else set()
            if deny:
                denied |= names
            else:
                allowed = names if allowed is None else allowed | names
    return allowed, denied


def main():
    unit, trace = sys.argv[1:3]
    allowed, denied = allowed_calls(unit)
    used = set()
    with open(trace, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = re.match(r"\d+\s+([a-z_0-9]+)\(", line)
            if match:
                used.add(match.group(1))
    refused = sorted(c for c in used if c in denied or (allowed is not None and c not in allowed))
    if refused:
        print("the unit's filter refuses calls the run made: " + " ".join(refused))
        return 1
    print(f"{len(used)} calls made, all allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
