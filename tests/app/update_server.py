"""ostrel-update-server started for a test: on a free loopback port, logging into a folder."""
import os
import subprocess
import time


def start_server(program, root, folder, sign_key=None, extra=()):
    """ostrel-update-server over `root` on a free port, logging into `folder`; the process and its host."""
    arguments = [program, "--root", root, "--port", "0", *extra]
    if sign_key:
        arguments += ["--sign-key", sign_key]
    log_path = os.path.join(folder, "server-%d.log" % len(os.listdir(folder)))
    with open(log_path, "w") as log:
        server = subprocess.Popen(arguments, stdout=log, stderr=subprocess.STDOUT)
    for _ in range(100):
        with open(log_path) as log:
            text = log.read()
        if text.startswith("listening on "):
            return server, text.split()[2]
        time.sleep(0.05)
    server.kill()
    raise AssertionError("the update server did not start")
