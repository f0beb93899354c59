"""glove-web's page in a real headless Chromium, driven by Selenium: one browser
for every check, in order. A glove-web fed by the test shows the samples it is
given (the state the page holds, its hand's pose, the pixels it draws, the
keypad, the strip chart, stale and ended); then it is stopped, and a new one on
the same port playing a saved run takes the page over when it reconnects.

  browser_test.py GLOVE_WEB SAVED_RUN SCREENSHOT

SCREENSHOT is where the page's picture for the README is written.
"""

import io
import re
import sys
import time
import unittest

from PIL import Image

from browser import Browser, GloveWeb, sample_line

GLOVE_WEB, SAVED_RUN, SCREENSHOT = sys.argv[1:4]
WIDTH, HEIGHT = 1000, 900
BACKGROUND = (0x0D, 0x0F, 0x12)  # the hand's and the chart's canvas


def decoded(line):
    """The six numbers of a sample line and its four bends, decoded here as the
    program decodes them: bend = 3 - each 2-bit field, bits 7-6 first."""
    values = [int(line[i:i + 8]) for i in range(0, 48, 8)]
    byte = values[0] & 0xFF
    bends = [3 - ((byte >> shift) & 3) for shift in (6, 4, 2, 0)]
    return values, bends


def fingers_byte(bend):
    """The fingers byte, as the line prints it, with every finger at bend."""
    byte = (3 - bend) * 0x55
    return byte - 256 if byte > 127 else byte


class Page(unittest.TestCase):
    """The checks, in the order of their names, on one browser and one page."""

    @classmethod
    def setUpClass(cls):
        cls.server = GloveWeb(GLOVE_WEB, "127.0.0.1:0")
        cls.chromium = Browser(WIDTH, HEIGHT)
        cls.browser = cls.chromium.driver
        cls.seq = 0
        cls.server.write("Reading GLOVE.INI...\nWaiting for glove....\n")
        cls.browser.get("http://127.0.0.1:%d/" % cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.chromium.quit()
        cls.server.stop()

    # While no server is there, the browser itself reports each refused retry.
    refused = None

    def tearDown(self):
        errors = [entry for entry in self.browser.get_log("browser")
                  if entry["level"] == "SEVERE" and not
                  (self.refused and re.search(self.refused, entry["message"]))]
        self.assertEqual(errors, [], "errors in the browser's console")

    def js(self, expression):
        return self.browser.execute_script("return " + expression)

    def wait_for(self, expression, what, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.js(expression)
            if value:
                return value
            time.sleep(0.02)
        self.fail("%s: %s never held (state %s)" % (what, expression, self.js("glove.state")))

    def show(self, line):
        """Sends a sample line and waits until a frame has drawn it."""
        type(self).seq += 1
        self.server.write(line)
        self.wait_for("glove.shown !== null && glove.shown.seq === %d" % self.seq,
                      "sample %d drawn" % self.seq)

    def picture(self, element):
        return Image.open(io.BytesIO(
            self.browser.find_element("id", element).screenshot_as_png)).convert("RGB")

    def test_1_waits_for_samples_and_shows_the_messages(self):
        self.wait_for("glove.state === 'waiting'", "waiting")
        self.assertEqual(self.js("document.body.dataset.state"), "waiting")
        self.wait_for("document.getElementById('messages').textContent.includes('Waiting')",
                      "messages shown")
        self.assertEqual(self.js("document.getElementById('messages').textContent"),
                         "Reading GLOVE.INI...\nWaiting for glove....")

    def test_2_holds_the_decoded_sample_within_two_frames(self):
        lines = [sample_line(27, 30, 105, 42, 30, -1), sample_line(-64, -90, -128, 127, -1, 0),
                 sample_line(-1, 127, 0, -128, 127, 10), sample_line(0, -128, 64, 8, 120, -125)]
        for line in lines:
            self.show(line)
            values, bends = decoded(line)
            page = self.js("glove.sample")
            self.assertEqual(page["values"], values, line)
            self.assertEqual(page["bends"], bends, line)
            self.assertEqual(page["keys"], values[5] & 0xFF, line)
            frames = self.js("glove.shown.frame - glove.received.frame")
            self.assertLessEqual(frames, 2, "frames from its arrival to its drawing")
            shown = [self.js("document.getElementById('%s').textContent" % name)
                     for name in ("x", "y", "z", "rotation")]
            self.assertEqual(shown, [str(v) for v in values[2:5] + values[1:2]], line)
            self.assertEqual(self.js("glove.state"), "live")

    def test_3_each_bend_is_a_pose_of_its_own(self):
        poses = []
        for bend in range(4):
            self.show(sample_line(fingers_byte(bend), 0, 0, 0, 0, -1))
            poses.append(self.js("glove.pose().fingers"))
        for finger in range(4):
            angles = [poses[bend][finger] for bend in range(4)]
            for bend in range(3):
                for joint in range(len(angles[0])):
                    self.assertLess(angles[bend][joint], angles[bend + 1][joint],
                                    "finger %d joint %d from bend %d" % (finger, joint, bend))

    def skin(self, picture):
        """The centroid and count of the hand's pixels (warm, bright)."""
        xs = ys = n = 0
        pixels = picture.load()
        for y in range(0, picture.height, 2):
            for x in range(0, picture.width, 2):
                r, g, b = pixels[x, y]
                if r > 120 and r > g + 20 and g > b + 10:
                    xs += x
                    ys += y
                    n += 1
        return (xs / n if n else None, ys / n if n else None, n)

    def test_4_the_drawn_hand_moves_with_x_and_y(self):
        self.show(sample_line(fingers_byte(0), 0, -100, -90, 0, -1))
        left = self.skin(self.picture("hand"))
        self.show(sample_line(fingers_byte(0), 0, 100, 90, 0, -1))
        right = self.skin(self.picture("hand"))
        width = self.js("document.getElementById('hand').clientWidth")
        self.assertGreater(left[2], 300, "hand pixels at the left")
        self.assertGreater(right[2], 300, "hand pixels at the right")
        self.assertGreater(right[0] - left[0], width * 0.2, "the centroid follows X")
        self.assertLess(right[1], left[1], "the centroid rises with Y")

    def test_5_lights_the_key_of_the_keys_byte(self):
        for keys, lit, text in [(10, "10", "keys 0x0A 10"), (-1, None, "keys 0xFF -1 (no key)"),
                                (-125, "other", "keys 0x83 -125"), (0, "0", "keys 0x00 0")]:
            self.show(sample_line(27, 0, 0, 0, 0, keys))
            cells = self.js("Array.from(document.querySelectorAll('#keypad .lit'))"
                            ".map(c => c.dataset.code)")
            self.assertEqual(cells, [lit] if lit else [], keys)
            self.assertEqual(self.js("document.getElementById('keys').textContent"), text)

    def chart_ink(self):
        pixels = self.picture("chart").getdata()
        return sum(1 for p in pixels if max(abs(c - b) for c, b in zip(p, BACKGROUND)) > 60)

    def test_6_the_strip_chart_grows(self):
        # Samples closer than the chart's 10 ms share a point, and points older
        # than its 10 s leave it: 30 samples further apart are 30 points at least,
        # however long the tests before took on a loaded machine.
        ink = self.chart_ink()
        for i in range(30):
            self.show(sample_line(27, i * 8 - 120, i * 8 - 120, 0, 0, -1))
            time.sleep(0.015)
        self.assertGreaterEqual(self.js("glove.chartPoints()"), 30)
        self.assertGreater(self.chart_ink(), ink, "more of the chart drawn")

    def test_7_goes_stale_after_a_second_and_live_again(self):
        self.wait_for("glove.state === 'stale'", "stale", timeout=5)
        self.assertEqual(self.js("document.getElementById('state').textContent"), "stale")
        self.show(sample_line(27, 0, 0, 0, 0, -1))
        self.assertEqual(self.js("glove.state"), "live")

    def test_8_shows_ended_when_the_input_ends(self):
        self.server.write("Goodbye\n")
        self.server.process.stdin.close()
        self.wait_for("glove.state === 'ended'", "ended")
        self.assertIn("Goodbye", self.js("document.getElementById('messages').textContent"))

    def test_9_reconnects_to_a_new_server_and_plays_its_saved_run(self):
        run = self.js("glove.run")
        port = self.server.port
        self.refused = (r"WebSocket connection to 'ws://127\.0\.0\.1:%d/stream' failed: "
                        r".*ERR_CONNECTION_REFUSED" % port)
        self.server.stop()
        self.wait_for("glove.state === 'disconnected'", "disconnected")
        time.sleep(1.5)  # a retry or two while nothing serves
        type(self).server = GloveWeb(GLOVE_WEB, "127.0.0.1:%d" % port, SAVED_RUN)
        self.wait_for("glove.run !== %r && glove.state === 'live'" % run, "live again", 20)
        self.assertEqual(self.js("glove.source"), SAVED_RUN)
        with open(SAVED_RUN) as f:
            lines = [line for line in f.read().split("\n") if len(line) == 48]
        # Near its end, for the README: the hand, the chart and the messages.
        self.wait_for("glove.sample.seq >= %d" % (len(lines) - 5), "the run played", 20)
        self.browser.save_screenshot(SCREENSHOT)
        self.wait_for("glove.state === 'ended'", "the saved run ended", 20)
        self.assertEqual(self.js("glove.sample.values"), decoded(lines[-1])[0])
        self.assertEqual(self.js("glove.sample.seq"), len(lines))
        messages = self.js("document.getElementById('messages').textContent")
        self.assertIn("Waiting for glove....(press any key to exit)", messages)
        self.assertGreater(self.js("glove.chartPoints()"), 10)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
