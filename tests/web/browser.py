"""What glove-web's browser test and its latency benchmark share: glove-web run
with its standard input a pipe (or a saved run) and its standard error read on a
thread, and Debian's Chromium started headless under Selenium. Chromium and
chromedriver are found on PATH, or named by GLOVE_CHROMIUM and
GLOVE_CHROMEDRIVER."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def sample_line(fingers, rotation, x, y, z, keys):
    return "%8d%8d%8d%8d%8d%8d\n" % (fingers, rotation, x, y, z, keys)


class GloveWeb:
    """glove-web with its standard input a pipe, or a saved run; its standard
    error read on a thread of its own."""

    def __init__(self, program, listen, run=None):
        arguments = [program, "--listen", listen] + ([run] if run else [])
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE if run is None else
                                        subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.errors = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            match = re.search(rb"serving http://127\.0\.0\.1:(\d+)/", self.errors)
            if match:
                self.port = int(match.group(1))
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError("glove-web did not come up: %r" % self.errors)

    def _read(self):
        for chunk in iter(lambda: self.process.stderr.read1(4096), b""):
            self.errors += chunk

    def write(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(10)
        self.reader.join(10)
        self.process.stderr.close()


def program(name, variable):
    path = os.environ.get(variable) or shutil.which(name)
    if not path:
        raise RuntimeError("%s is not on PATH (tools/deps installs it) and %s is not set" %
                           (name, variable))
    return path


class Browser:
    """Headless Chromium with a fresh profile, a viewport of width x height, and
    its console kept for the caller."""

    def __init__(self, width, height):
        options = webdriver.ChromeOptions()
        options.binary_location = program("chromium", "GLOVE_CHROMIUM")
        self.profile = tempfile.mkdtemp(prefix="glove-web-chromium-")
        for argument in ["--headless", "--disable-gpu", "--enable-unsafe-swiftshader",
                         "--disable-quic", "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync",
                         "--disable-background-timer-throttling",
                         "--disable-renderer-backgrounding", "--user-data-dir=" + self.profile,
                         "--window-size=%d,%d" % (width, height + 200)]:
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses root without it
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(program("chromedriver",
                                                               "GLOVE_CHROMEDRIVER")),
                                       options=options)
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        self.driver.set_script_timeout(10)

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)
