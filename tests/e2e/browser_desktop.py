#!/usr/bin/python3
"""Ctrl+Shift+2 on a real browser window holding two local pages in two tabs, the first in
front: the record's address is the front page's, read from the address bar, and its
accessibility text holds the front page's text and nothing of the background tab's page or of
the browser's hidden menu bar.

    browser_desktop.py firefox <program>     Debian's firefox-esr with a fresh profile

Runs inside tests/e2e/harness.sh (which switches the accessibility service on). Prints the
record's url, url_source and the start of its a11y_text; exits 0 when everything held, 1 with
the reasons on stderr otherwise."""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import desktop  # noqa: E402
from capture_desktop import App, verify_pair  # noqa: E402
from desktop import Failed, wait_for, xdotool  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

FRONT = ("Front Page", "Front heading", "Alpha paragraph on the page in front.")
BACK = ("Back Page", "Background heading", "Omega paragraph on the page behind.")
# The menu bar's items, which the browser keeps hidden in its tree.
MENU = "File Edit View History"
# Generous for a busy machine: a browser's first start with a fresh profile takes seconds
# on a quiet one.
START_TIMEOUT = 180.0

# No first-run pages, no default-browser question, no network.
FIREFOX_PREFS = """
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.newtab.preload", false);
user_pref("app.update.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
"""


def write_page(folder, name, page):
    title, heading, paragraph = page
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>"
                f"</head><body><h1>{heading}</h1><p>{paragraph}</p></body></html>\n")
    return "file://" + path


def application(pid):
    desktop_ = Atspi.get_desktop(0)
    for i in range(desktop_.get_child_count()):
        app = desktop_.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def element(pid, role, name):
    """The first element of the process's tree with this role and name (breadth first)."""
    app = application(pid)
    queue = [app] if app is not None else []
    while queue:
        node = queue.pop(0)
        node.clear_cache()
        if node.get_role_name() == role and node.get_name() == name:
            return node
        queue.extend(c for c in (node.get_child_at_index(i)
                                 for i in range(node.get_child_count())) if c)
    return None


def laid_out(pid, role, name):
    """The element when it has a place of its own on the screen."""
    node = element(pid, role, name)
    if node is None:
        return None
    e = node.get_extents(Atspi.CoordType.SCREEN)
    return node if e.width > 0 and e.height > 0 else None


class Firefox:
    def __init__(self, folder, urls):
        self.home = os.path.join(folder, "home")
        profile = os.path.join(folder, "profile")
        os.makedirs(self.home)
        os.makedirs(profile)
        with open(os.path.join(profile, "user.js"), "w") as f:
            f.write(FIREFOX_PREFS)
        env = dict(os.environ, HOME=self.home, XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   MOZ_CRASHREPORTER_DISABLE="1", GNOME_ACCESSIBILITY="1")
        self.log = open(os.path.join(folder, "firefox.log"), "w")
        self.proc = subprocess.Popen(["firefox-esr", "-no-remote", "-profile", profile, *urls],
                                     env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def window(self, title):
        """The id of its visible window whose title begins with `title`."""
        def look():
            if self.proc.poll() is not None:
                raise Failed(f"firefox-esr ended with {self.proc.returncode}")
            ids = desktop.search_windows("--onlyvisible", "--pid", str(self.proc.pid),
                                         "--name", "^" + title)
            return ids[0] if ids else None
        return wait_for(f"the window {title!r}", look, START_TIMEOUT)

    def close(self):
        desktop.stop(self.proc)
        self.log.close()


def scenario_firefox(program):
    if shutil.which("firefox-esr") is None:
        raise Failed("firefox-esr is not installed (./bootstrap.sh installs it)")
    folder = tempfile.mkdtemp(prefix="tamberlyn-browser-e2e-")
    front_url = write_page(folder, "front.html", FRONT)
    back_url = write_page(folder, "back.html", BACK)
    browser = Firefox(folder, [front_url, back_url])
    app = None
    try:
        window = browser.window(FRONT[0])
        pid = browser.proc.pid
        # Both pages are in the tree and the front one is laid out: the browser answers for
        # the pages it shows, and the background tab is there to be left out.
        wait_for("the front page on the accessibility bus",
                 lambda: laid_out(pid, "heading", FRONT[1]), START_TIMEOUT)
        wait_for("the background page on the accessibility bus",
                 lambda: element(pid, "heading", BACK[1]), START_TIMEOUT)

        app = App(program).start()
        xdotool("windowactivate", "--sync", window)
        app.key("ctrl+shift+2")
        rec = verify_pair(app.save, app.wait_saved())
        text = rec["a11y_text"]
        print(f"url: {rec['url']!r}\nurl_source: {rec['url_source']!r}\n"
              f"url_reason: {rec['url_reason']!r}\na11y_text: {text[:300]!r}")
        problems = []
        for what, got, want in (("mode", rec["mode"], "window"), ("url", rec["url"], front_url),
                                ("url_source", rec["url_source"], "address_bar"),
                                ("url_reason", rec["url_reason"], ""),
                                ("a11y reason", rec["a11y"]["reason"], "")):
            if got != want:
                problems.append(f"{what}: got {got!r}, want {want!r}")
        problems += [f"a11y_text lacks the front page's {t!r}" for t in FRONT[1:]
                     if t not in text]
        problems += [f"a11y_text holds {t!r}, which is not shown" for t in (*BACK[1:], MENU)
                     if t in text]
        if problems:
            raise Failed("; ".join(problems) + f"; a11y_text: {text!r}")
    finally:
        if app:
            app.close()
        browser.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "firefox":
        print(__doc__, file=sys.stderr)
        return 2
    return desktop.run_with_watcher("firefox", scenario_firefox, os.path.abspath(sys.argv[2]))


if __name__ == "__main__":
    sys.exit(main())
