#!/usr/bin/python3
# The status page in a real browser: Debian's chromium, headless, through
# chromium-driver. sentrel-cli --headless checks three loopback pages this
# test serves (one of them named like markup) every second and serves the
# page; the test reads the hosts and states, turns one page into a failure
# and waits for "Down" and its reason to appear without a reload, loads the
# badges as images, and finds no console error, no policy violation and no
# script run from a host's name. Skipped (77) only where chromium is absent.
#   StatusBrowserTest.py PATH/TO/sentrel-cli
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
if not os.path.exists(CHROMIUM):
    print("chromium is not installed: skipped")
    sys.exit(77)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

MARKUP = "<img src=x onerror=window.pwned=1>"
failing = threading.Event()


class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        code = 503 if failing.is_set() and self.path.startswith("/b") else 200
        body = b"ok\n"
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # the monitor may close once it has what it needs

    def log_message(self, *args):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        got = check()
        if got:
            return got
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def main():
    cli = sys.argv[1]
    work = tempfile.mkdtemp(prefix="sentrel-status-browser-")
    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    port = pages.server_address[1]
    listen = free_port()
    with open(os.path.join(work, "sentrel.ini"), "w", newline="") as f:
        f.write("[main]\r\n")
        f.write("server1name=http://user:secret@127.0.0.1:%d/a\r\nserver1active=1\r\n" % port)
        f.write("server2name=http://127.0.0.1:%d/b\r\nserver2active=1\r\n" % port)
        f.write("server3name=%s\r\nserver3active=1\r\n" % MARKUP)
        f.write("frequency=1\r\nautostart=1\r\nhistory=\r\n")
    monitor = subprocess.Popen([cli, "--headless", "--metrics-listen", "127.0.0.1:%d" % listen], cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = None
    try:
        base = "http://127.0.0.1:%d" % listen

        def api_ready():
            try:
                import json
                import urllib.request
                with urllib.request.urlopen(base + "/api/v1/status", timeout=2) as r:
                    return json.load(r)["time"] is not None
            except OSError:
                return False

        wait_for("the first pass", api_ready)

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1280,900", "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        driver.get(base + "/")

        # The hosts in list order, the password masked, the markup as text.
        names = [e.text for e in driver.find_elements("css selector", "section.host .name .text")]
        if names != ["http://user:***@127.0.0.1:%d/a" % port, "http://127.0.0.1:%d/b" % port, MARKUP]:
            fail("host names: %r" % names)
        if "secret" in driver.page_source:
            fail("the page shows a password")
        states = [e.text for e in driver.find_elements("css selector", "section.host .word")]
        if states[:2] != ["Up", "Up"] or states[2] != "Down":
            fail("states: %r" % states)
        if driver.find_elements("css selector", "section.host img"):
            fail("a host's name became an element")
        if driver.execute_script("return typeof window.pwned") != "undefined":
            fail("a host's name ran as script")
        if "Uptime needs the history" not in driver.find_element("id", "nohistory").text:
            fail("the history is off and the page does not say so")

        # Host 2 fails: the script redraws it at the next pass, no reload.
        driver.execute_script("window.sameDocument = 1")
        failing.set()

        def down_with_reason():  # read in one step: the script may redraw between two
            return driver.execute_script("""
                var row = document.querySelector("section.host[data-slot='2']");
                var word = row && row.querySelector(".word"), reason = row && row.querySelector(".reason");
                var since = row && row.querySelector(".state .muted");
                return word && word.textContent === "Down" && reason && reason.textContent &&
                    since && /^since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/.test(since.textContent) &&
                    row.querySelector(".state").textContent.indexOf("Down since") === 0 ? reason.textContent : null;
            """)

        reason = wait_for("host 2 down on the page", down_with_reason, 30)
        if driver.execute_script("return window.sameDocument") != 1:
            fail("the page was reloaded")
        if "Service Unavailable" not in reason:
            fail("the reason is not the server's: %r" % reason)
        if "2 of 3 hosts down" not in driver.find_element("id", "pool").text:
            fail("pool: %r" % driver.find_element("id", "pool").text)
        if driver.find_element("css selector", "section.host[data-slot='3'] .name .text").text != MARKUP:
            fail("the redrawn name is not the text")
        if driver.execute_script("return typeof window.pwned") != "undefined":
            fail("a redrawn host's name ran as script")

        # The badges load as images from the listener.
        sizes = driver.execute_async_script("""
            var done = arguments[arguments.length - 1], paths = arguments[0], left = paths.length, out = {};
            paths.forEach(function (p) {
              var img = new Image();
              img.onload = function () { out[p] = img.naturalWidth; if (--left === 0) done(out); };
              img.onerror = function () { out[p] = -1; if (--left === 0) done(out); };
              img.src = p;
            });""", ["/badge/1/status.svg", "/badge/2/response.svg", "/badge/3/uptime.svg?window=30d"])
        for path, width in sizes.items():
            if not width or width <= 0:
                fail("badge %s did not load as an image: %r" % (path, width))

        errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE" or
                  "Content Security Policy" in e.get("message", "")]
        if errors:
            fail("console: %r" % errors)
        print("ok: hosts, states, a host going down without a reload, escaping, badges, a quiet console")
    finally:
        if driver:
            driver.quit()
        monitor.terminate()
        try:
            monitor.wait(10)
        except subprocess.TimeoutExpired:
            monitor.kill()
        pages.shutdown()
        shutil.rmtree(work, ignore_errors=True)


main()
