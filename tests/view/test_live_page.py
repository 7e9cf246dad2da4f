#!/usr/bin/env python3
"""The live page of `plovex play --view` in headless Chromium, against a JACK
server on the dummy driver that the test starts and stops: the page loads
with no console error, draws the network, counts the frames that arrive over
2 s, shows a slider for the patch's controller, and a press on the network
reaches the patch's touch input.

Environment: PLOVEX_BIN, PLOVEX_MODULE, PLOVEX_EXAMPLES (as test_view_page.py).
"""
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

try:
    from browser import Browser
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
except ImportError as e:  # a missing package is a failure, not a skip
    sys.exit(f"test_live_page: cannot use Selenium ({e}); install with: bash scripts/setup.sh --tests")

PLOVEX = os.environ["PLOVEX_BIN"]
MODULE = os.environ["PLOVEX_MODULE"]
EXAMPLES = pathlib.Path(os.environ["PLOVEX_EXAMPLES"])


def wait_for(what, seconds, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(step)
    return None


def jack_answers(env):
    # jack_lsp has hung on a server that was starting; a hung one is no answer.
    try:
        return subprocess.run(["jack_lsp"], env=env, capture_output=True, timeout=5).returncode == 0
    except subprocess.TimeoutExpired:
        return False


class LivePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="plovex-live-"))
        cls.env = dict(os.environ, JACK_DEFAULT_SERVER=f"plovex-live-view-{os.getpid()}")
        server = cls.env["JACK_DEFAULT_SERVER"]
        # A client gets ten seconds before the server gives it up, as in the
        # plug-in hosts' tests: on a loaded machine the default half second
        # can drop the player, and with it every press.
        cls.jackd = subprocess.Popen(["jackd", "-n", server, "-t", "10000", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "1024"],
                                     env=cls.env, stdout=open(cls.dir / "jackd.log", "w"), stderr=subprocess.STDOUT)
        ok = wait_for(lambda: jack_answers(cls.env), 20, 0.2)
        if not ok:
            cls.jackd.kill()
            raise AssertionError("the JACK server did not start: " + (cls.dir / "jackd.log").read_text())
        cls.err = open(cls.dir / "play.err", "w+")
        cls.play = subprocess.Popen([PLOVEX, "play", str(EXAMPLES / "touch-plate.toml"), "--view", "--module", MODULE,
                                     "--name", "plovex-live-view"], env=cls.env, stdout=subprocess.DEVNULL, stderr=cls.err)
        cls.url = wait_for(lambda: re.search(r"view (http://127\.0\.0\.1:\d+/\?token=[0-9a-f]+)", (cls.dir / "play.err").read_text()), 30)
        if not cls.url:
            cls.tearDownClass()
            raise AssertionError("plovex play printed no view URL: " + (cls.dir / "play.err").read_text())
        cls.url = cls.url.group(1)
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "browser", None):
            cls.browser.close()
        for proc in (getattr(cls, "play", None), getattr(cls, "jackd", None)):
            if proc and proc.poll() is None:
                proc.send_signal(signal.SIGINT if proc is getattr(cls, "play", None) else signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def state(self):
        with urllib.request.urlopen(self.url.replace("/?", "/state?")) as r:
            return json.load(r)

    def test_the_page_streams_draws_and_sends_a_press(self):
        b = self.browser
        b.open(self.url)
        self.assertTrue(wait_for(lambda: b.js("return window.plovexLive && window.plovexLive.views() > 0"), 10), "no network drawn")
        first = b.js("return window.plovexLive.frames()")
        time.sleep(2)
        frames = b.js("return window.plovexLive.frames()") - first
        self.assertGreaterEqual(frames, 20, "frames drawn over 2 s")
        errors = b.errors()
        self.assertEqual(errors, [], json.dumps(errors))
        sliders = b.driver.find_elements(By.CSS_SELECTOR, "#controls input[type=range]")
        self.assertEqual([(s.get_attribute("data-channel"), s.get_attribute("data-controller")) for s in sliders], [("1", "74")])
        canvas = b.driver.find_element(By.CSS_SELECTOR, "#networks canvas")
        inked = b.js("""const c = arguments[0], d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                        let n = 0; for (let i = 0; i < d.length; i += 4) if (d[i] !== 255 || d[i + 1] !== 255 || d[i + 2] !== 255) n++;
                        return n;""", canvas)
        self.assertGreater(inked, 1000)
        # Press near the top left corner of the plate: mass 0, a place near 0.
        # On a loaded machine (a sanitizer build among other suites) a press
        # can take seconds to travel from the page through the player to its
        # audio thread and back: it is given three tries of 5 s each.
        pressed = None
        for _ in range(3):
            canvas = b.driver.find_element(By.CSS_SELECTOR, "#networks canvas")
            ActionChains(b.driver).move_to_element_with_offset(canvas, -canvas.size["width"] // 2 + 18,
                                                               -canvas.size["height"] // 2 + 18).click_and_hold().perform()
            pressed = wait_for(lambda: self.state()["touch"]["pressure"] == 1 and self.state(), 5)
            if pressed:
                break
            ActionChains(b.driver).release().perform()
        self.assertTrue(pressed, "the press did not reach the patch: " + json.dumps(b.errors()))
        self.assertLess(pressed["touch"]["place"], 0.05)
        ActionChains(b.driver).release().perform()
        self.assertTrue(wait_for(lambda: self.state()["touch"]["pressure"] == 0, 5), "the release did not reach the patch")
        self.assertEqual(b.errors(), [])

    def test_another_origin_and_a_missing_token_are_refused(self):
        for url, headers in ((self.url.split("?")[0], {}), (self.url, {"Origin": "http://example.com"})):
            with self.subTest(url=url, headers=headers):
                with self.assertRaises(urllib.error.HTTPError) as caught:
                    urllib.request.urlopen(urllib.request.Request(url, headers=headers))
                self.assertEqual(caught.exception.code, 403)


if __name__ == "__main__":
    unittest.main(verbosity=2)
