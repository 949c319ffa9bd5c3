#!/usr/bin/python3
"""The update road as a person meets it, on a harness desktop.

    app_update.py <update probe> <build folder>

The build is installed with `cmake --install` into a temporary prefix (whose
path holds a blank), and the probe - the program with the feed, key and
certificate authority given on its command line - takes the program's place
there. A loopback HTTPS server with two endpoints offers version 0.3.0, an
archive signed by the minisign tool with a key made for this run.

1. With a capture in progress, the update is refused and the prefix keeps
   the old version.
2. Without one, the tray item goes Check -> Checking -> Update to 0.3.0 and
   restart -> Downloading -> Installing, the prefix then holds exactly the
   new version, and the process runs the new executable with the same
   arguments.

Exits 0 when everything held, 1 with the reasons on stderr otherwise."""

import base64
import hashlib
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import TIMEOUT, Failed, Tray, expect, start_watcher, stop, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
UPDATE_TESTS = os.path.join(os.path.dirname(HERE), "update")
BUNDLE_ID = "org.tamberlyn.screenshot"
ELLIPSIS = "\u2026"
REFUSAL = "Update not started: finish the capture and close the preview first."

NEW_PROGRAM = """#!/bin/sh
# Version 0.3.0 of the program, as far as this run is concerned: it notes
# how it was started and stays.
{ echo "$$"; echo "$0"; for a in "$@"; do echo "$a"; done; } > "$TAMBERLYN_E2E_RESTARTED.part"
mv "$TAMBERLYN_E2E_RESTARTED.part" "$TAMBERLYN_E2E_RESTARTED"
exec sleep 600
"""


def run(*args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise Failed(f"{args[0]} failed: {r.stdout}{r.stderr}")
    return r.stdout


def snapshot(root):
    """Every entry below root: relative path -> (kind, mode, content digest)."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", oct(st.st_mode & 0o7777))
            else:
                with open(path, "rb") as f:
                    out[rel] = ("file", oct(st.st_mode & 0o7777), hashlib.sha256(f.read()).hexdigest())
    return out


def check_layout(prefix):
    """What `cmake --install` put under the prefix."""
    for rel in ["bin/tamberlyn-screenshot", "libexec/tamberlyn-screenshot/screencapture",
                "libexec/tamberlyn-screenshot/replace-installation"]:
        if not os.access(os.path.join(prefix, rel), os.X_OK):
            raise Failed(f"the install has no program {rel}")
    expect("top-level folders of the prefix", sorted(os.listdir(prefix)), ["bin", "libexec", "share"])
    icon = os.path.join(prefix, "share/icons/hicolor/128x128/apps", BUNDLE_ID + ".png")
    if not os.path.isfile(icon):
        raise Failed("the install has no icon")
    desktop = os.path.join(prefix, "share/applications", BUNDLE_ID + ".desktop")
    with open(desktop) as f:
        entry = f.read().splitlines()
    expect("desktop entry's first line", entry[0], "[Desktop Entry]")
    exec_line = [line for line in entry if line.startswith("Exec=")]
    expect("desktop entry's Exec", exec_line, [f'Exec="{prefix}/bin/tamberlyn-screenshot"'])
    expect("desktop entry's Icon", [line for line in entry if line.startswith("Icon=")], ["Icon=" + BUNDLE_ID])


def release_archive(prefix):
    """Version 0.3.0: the new program, the installed helpers, a new desktop entry."""
    top = "tamberlyn-screenshot-0.3.0"
    files = {
        "bin/tamberlyn-screenshot": (NEW_PROGRAM.encode(), 0o755),
        "share/applications/" + BUNDLE_ID + ".desktop":
            (b"[Desktop Entry]\nType=Application\nName=Tamberlyn Screenshot 0.3.0\n", 0o644),
    }
    for rel in ["libexec/tamberlyn-screenshot/screencapture",
                "libexec/tamberlyn-screenshot/replace-installation"]:
        with open(os.path.join(prefix, rel), "rb") as f:
            files[rel] = (f.read(), 0o755)
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.PAX_FORMAT) as tar:
        dirs = set()
        for rel in sorted(files):
            parts = rel.split("/")[:-1]
            for i in range(len(parts)):
                dirs.add("/".join(parts[:i + 1]))
        for name in [""] + sorted(dirs):
            info = tarfile.TarInfo(f"{top}/{name}".rstrip("/"))
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            tar.addfile(info)
        for rel, (data, mode) in sorted(files.items()):
            info = tarfile.TarInfo(f"{top}/{rel}")
            info.size = len(data)
            info.mode = mode
            tar.addfile(info, io.BytesIO(data))
    expected = {}
    for d in dirs:
        expected[d] = ("dir", oct(0o755))
    for rel, (data, mode) in files.items():
        expected[rel] = ("file", oct(mode), hashlib.sha256(data).hexdigest())
    return buf.getvalue(), expected


class FeedServer:
    def __init__(self, work, ca):
        self.routes_path = os.path.join(work, "routes.json")
        self.log = os.path.join(work, "requests.log")
        self.routes({})
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(UPDATE_TESTS, "feed_server.py"),
             "--cert", os.path.join(ca, "server.pem"), "--key", os.path.join(ca, "server.key"),
             "--routes", self.routes_path, "--log", self.log, "--ports", "2"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ports = [int(p) for p in self.proc.stdout.readline().split()]
        if len(self.ports) != 2:
            raise Failed("the feed server did not start")

    def url(self, i, path):
        return f"https://127.0.0.1:{self.ports[i]}{path}"

    def routes(self, routes):
        with open(self.routes_path + ".new", "w") as f:
            json.dump(routes, f)
        os.replace(self.routes_path + ".new", self.routes_path)

    def requests(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f]
        except OSError:
            return []

    def close(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait()


class Probe:
    def __init__(self, program, args, work, name):
        self.home = os.path.join(work, name)
        self.tmp = os.path.join(self.home, "tmp")
        os.makedirs(self.tmp)
        self.restarted = os.path.join(self.home, "restarted")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), TMPDIR=self.tmp,
                   TAMBERLYN_E2E_RESTARTED=self.restarted)
        self.args = [program, *args]
        self.proc = subprocess.Popen(self.args, env=env)

    def close(self):
        stop(self.proc)


def item_text(tray):
    """The update item: the one between "Settings…" and "Quit"."""
    menu = [m for m in tray.menu() if m["type"] != "separator"]
    labels = [m["label"] for m in menu]
    i = labels.index("Quit") - 1
    return menu[i]["label"], menu[i]["enabled"]


def status_text(tray):
    return tray.menu()[0]["label"]


def wait_item(tray, text, enabled):
    wait_for(f"the update item to read {text!r}", lambda: item_text(tray) == (text, enabled))


def main():
    probe_path, build = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tamberlyn update e2e ")
    watcher = server = None
    probes = []
    try:
        prefix = os.path.join(work, "Tamberlyn Screenshot")
        run("cmake", "--install", build, "--prefix", prefix)
        check_layout(prefix)
        shutil.copy2(probe_path, os.path.join(prefix, "bin/tamberlyn-screenshot"))
        program = os.path.join(prefix, "bin/tamberlyn-screenshot")
        old = snapshot(prefix)

        ca = os.path.join(work, "ca")
        run(os.path.join(UPDATE_TESTS, "make_test_ca.sh"), ca)
        keys = os.path.join(work, "keys")
        os.makedirs(keys)
        run("minisign", "-G", "-W", "-p", os.path.join(keys, "key.pub"), "-s", os.path.join(keys, "key.sec"))
        with open(os.path.join(keys, "key.pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()

        archive, new = release_archive(prefix)
        archive_path = os.path.join(work, "tamberlyn-screenshot-0.3.0.tar.gz")
        with open(archive_path, "wb") as f:
            f.write(archive)
        run("minisign", "-S", "-s", os.path.join(keys, "key.sec"), "-m", archive_path,
            "-t", "timestamp:1700000000\tfile:tamberlyn-screenshot-0.3.0.tar.gz\tversion:0.3.0")
        with open(archive_path + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()

        server = FeedServer(work, ca)
        gates = {name: os.path.join(work, "open-" + name) for name in ("feed", "archive", "install")}
        document = {"version": "v0.3.0", "notes": "Test release", "pub_date": "2024-05-01T10:00:00Z",
                    "platforms": {"linux-x86_64": {"url": server.url(1, "/releases/0.3.0.tar.gz"),
                                                   "signature": signature}}}
        server.routes({
            "/api/update": {"body": json.dumps(document), "gate": gates["feed"]},
            "/latest.json": {"body": json.dumps(document)},
            "/releases/0.3.0.tar.gz": {"type": "application/octet-stream", "body_file": archive_path,
                                       "gate": gates["archive"]},
        })
        args = ["--feed", server.url(0, "/api/update"), "--feed", server.url(1, "/latest.json"),
                "--pubkey", pubkey, "--ca", os.path.join(ca, "ca.pem")]
        watcher = start_watcher()

        # 1. A capture in progress: refused, the old version stays.
        for gate in gates.values():
            open(gate, "w").close()
        busy = Probe(program, args + ["--capture-in-progress"], work, "busy")
        probes.append(busy)
        tray = Tray()
        wait_item(tray, "Check for updates", True)
        tray.click("Check for updates")
        wait_item(tray, "Update to 0.3.0 and restart", True)
        tray.click("Update to 0.3.0 and restart")
        wait_for("the refusal on the status line", lambda: status_text(tray) == REFUSAL)
        expect("the update item after the refusal", item_text(tray), ("Update to 0.3.0 and restart", True))
        expect("the installation after the refusal", snapshot(prefix), old)
        if busy.proc.poll() is not None:
            raise Failed("the program ended after the refusal")
        busy.close()
        for gate in gates.values():
            os.remove(gate)
        watcher.terminate()
        watcher.wait()
        watcher = start_watcher()

        # 2. The whole road.
        road_args = args + ["--install-gate", gates["install"]]
        road = Probe(program, road_args, work, "road")
        probes.append(road)
        tray = Tray()
        wait_item(tray, "Check for updates", True)
        server_before = len(server.requests())
        tray.click("Check for updates")
        wait_item(tray, f"Checking for updates{ELLIPSIS}", False)
        open(gates["feed"], "w").close()
        wait_item(tray, "Update to 0.3.0 and restart", True)
        asked = [r["path"] for r in server.requests()[server_before:]]
        expect("endpoints asked by the check", asked, ["/api/update"])
        tray.click("Update to 0.3.0 and restart")
        wait_item(tray, f"Downloading 0.3.0{ELLIPSIS}", False)
        open(gates["archive"], "w").close()
        wait_item(tray, f"Installing 0.3.0{ELLIPSIS}", False)
        expect("the installation before the install", snapshot(prefix), old)
        open(gates["install"], "w").close()

        wait_for("the restarted program", lambda: os.path.exists(road.restarted), timeout=TIMEOUT)
        with open(road.restarted) as f:
            lines = f.read().splitlines()
        expect("the restarted process", int(lines[0]), road.proc.pid)
        expect("the restarted program", lines[1], program)
        expect("the restarted program's arguments", lines[2:], road_args)
        expect("the installation after the update", snapshot(prefix), new)
        expect("temporary files left behind", os.listdir(road.tmp), [])
        expect("folders beside the installation", os.listdir(work).count("Tamberlyn Screenshot (previous version)"), 0)
    finally:
        for p in probes:
            p.close()
        if server:
            server.close()
        if watcher:
            watcher.terminate()
            watcher.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Failed as e:
        print(f"app_update: {e}", file=sys.stderr)
        sys.exit(1)
