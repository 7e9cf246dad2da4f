#!/usr/bin/env python3
"""The offline view page (`plovex render --view`) in headless Chromium: two
examples, a ring and a membrane, rendered and opened from disk.

Environment: PLOVEX_BIN (the plovex command), VIEW_REFERENCE (the reference
tool), PLOVEX_MODULE (libscansyn.so), PLOVEX_EXAMPLES (the examples folder).
"""
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    from browser import Browser
except ImportError as e:  # a missing package is a failure, not a skip
    sys.exit(f"test_view_page: cannot use Selenium ({e}); install with: bash scripts/setup.sh --tests")

PLOVEX = os.environ["PLOVEX_BIN"]
REFERENCE = os.environ["VIEW_REFERENCE"]
MODULE = os.environ["PLOVEX_MODULE"]
EXAMPLES = pathlib.Path(os.environ["PLOVEX_EXAMPLES"])

# example, the kind of network it draws
CASES = [("bowed-network.toml", "ring"), ("hex-membrane.toml", "hex")]

# The pixels of every canvas that draws a network, as a digest and a count of
# the pixels that are not the white background.
CANVAS_STATE = """
const out = [];
for (const c of document.querySelectorAll('#networks canvas')) {
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let inked = 0, sum = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i] !== 255 || d[i + 1] !== 255 || d[i + 2] !== 255) inked++;
    sum = (sum * 31 + d[i] * 7 + d[i + 1] * 3 + d[i + 2]) % 1000000007;
  }
  out.push({inked, sum, size: c.width * c.height});
}
return out;
"""


def render(patch, folder, name):
    folder.mkdir(parents=True, exist_ok=True)
    page = folder / (name + ".html")
    run = subprocess.run([PLOVEX, "render", str(EXAMPLES / patch), "-o", str(folder / (name + ".wav")), "--view", str(page), "-q"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"plovex render {patch} --view failed ({run.returncode}): {run.stderr}")
    return page


class ViewPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="plovex-view-"))
        cls.pages = {patch: render(patch, cls.dir / "first", pathlib.Path(patch).stem) for patch, _ in CASES}
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def load(self, page):
        self.browser.open(page.as_uri())
        self.assertTrue(self.browser.js("return !!(window.plovexView && window.plovexView.ready)"), "the page set up no plovexView")

    def test_loads_without_console_errors(self):
        for patch, kind in CASES:
            with self.subTest(patch=patch):
                self.browser.open(self.pages[patch].as_uri())
                self.browser.js("window.plovexView.seek(window.plovexView.duration / 2)")
                self.assertEqual(self.browser.errors(), [])
                self.assertEqual(self.browser.js("return window.plovexView.networks"), 1)
                data = self.page_data(self.pages[patch])
                self.assertEqual(data["networks"][0]["layout"], kind)
                self.assertEqual(data["audio"], pathlib.Path(patch).stem + ".wav", "the audio is named beside the page")
                # Nothing is fetched from elsewhere: the page holds everything but the audio.
                text = self.pages[patch].read_text()
                self.assertNotIn("http://", text)
                self.assertNotIn("https://", text)

    def test_canvas_is_not_blank(self):
        for patch, _ in CASES:
            with self.subTest(patch=patch):
                self.load(self.pages[patch])
                self.browser.js("window.plovexView.seek(1.0)")
                for c in self.browser.js(CANVAS_STATE):
                    self.assertGreater(c["inked"], c["size"] // 50, "the network's canvas is nearly blank")
                wave = self.browser.js("""const c = document.getElementById('wave');
                    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                    let dark = 0; for (let i = 0; i < d.length; i += 4) if (d[i] < 120) dark++; return dark;""")
                self.assertGreater(wave, 1000, "the waveform is not drawn")

    def test_positions_are_the_rendered_ones_within_the_quantisation(self):
        for patch, _ in CASES:
            with self.subTest(patch=patch):
                self.load(self.pages[patch])
                data = self.page_data(self.pages[patch])
                net = data["networks"][0]
                times, updates = net["times"], net["updates"]
                self.assertGreater(len(times), 20)
                picks = [len(times) * k // 6 for k in range(1, 6)]
                ref = self.reference(patch, [updates[f] for f in picks])
                self.assertEqual(ref["masses"], net["masses"])
                tolerance = net["peak"] / 32768
                for f in picks:
                    # Between two frames the page shows the earlier one.
                    t = (times[f] + times[f + 1]) / 2
                    shown = self.browser.js("return window.plovexView.positionsAt(arguments[0])", t)
                    want = ref["frames"][str(updates[f])]
                    self.assertEqual(len(shown), len(want))
                    worst = max(abs(a - b) for a, b in zip(shown, want))
                    self.assertLessEqual(worst, tolerance, f"frame {f} at {t} s is off by {worst} (peak {net['peak']})")
                    self.assertGreater(max(abs(v) for v in want), 0, "a frame of a still network proves little")
                self.assertIsNone(self.browser.js("return window.plovexView.positionsAt(-1)"))

    def test_scrubbing_moves_the_picture(self):
        for patch, _ in CASES:
            with self.subTest(patch=patch):
                self.load(self.pages[patch])
                states = []
                for t in (0.5, 1.5):
                    # Through the slider, as a user scrubs.
                    self.browser.js("""const s = document.getElementById('scrub'); s.value = String(arguments[0]);
                                       s.dispatchEvent(new Event('input'));""", t)
                    self.assertAlmostEqual(self.browser.js("return window.plovexView.time()"), t, places=6)
                    self.assertEqual(self.browser.js("return document.getElementById('clock').textContent"), f"{t:.3f} s")
                    states.append(self.browser.js(CANVAS_STATE))
                self.assertNotEqual(states[0], states[1])
                shown = [self.browser.js("return window.plovexView.positionsAt(arguments[0])", t) for t in (0.5, 1.5)]
                self.assertNotEqual(shown[0], shown[1])

    def test_screenshot_at_a_fixed_time_is_stable_across_two_renders(self):
        from selenium.webdriver.common.by import By
        for patch, _ in CASES:
            with self.subTest(patch=patch):
                again = render(patch, self.dir / "second", pathlib.Path(patch).stem)
                shots = []
                for page in (self.pages[patch], again):
                    self.load(page)
                    self.browser.js("window.plovexView.seek(1.25)")
                    shots.append(hashlib.sha256(self.browser.driver.find_element(By.ID, "networks").screenshot_as_png).hexdigest())
                self.assertEqual(shots[0], shots[1])

    @staticmethod
    def page_data(page):
        text = page.read_text()
        start = text.index('<script type="application/json" id="plovex-data">') + len('<script type="application/json" id="plovex-data">')
        return json.loads(text[start:text.index("</script>", start)])

    @staticmethod
    def reference(patch, updates):
        run = subprocess.run([REFERENCE, str(EXAMPLES / patch), MODULE, "0"] + [str(u) for u in updates],
                             capture_output=True, text=True, check=True)
        return json.loads(run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
