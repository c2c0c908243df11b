#!/usr/bin/env python3
"""answerd's web page in a real browser (headless Chromium through Selenium).

Calls come in on modemsim and answerd run takes them; answerd web serves the
spool; the browser then reads the page, plays a message, blocks a caller,
deletes a message and uploads a greeting, and the next calls show that the
daemon follows: the blocked caller is blocked, the next caller hears the
uploaded greeting (modemsim saves what it was sent).

    web_browser_test.py --answerd PATH --modemsim PATH --samples DIR [--screenshot PNG]

Exit status 0 when every check passes, 1 when one fails, 77 (CTest's skip)
when the browser cannot start here.
"""
import argparse
import math
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import wave

SKIP = 77
HOSTILE = "<script>alert(1)</script>"


def fail(what):
    print("FAIL: " + what, file=sys.stderr)
    sys.exit(1)


def check(cond, what):
    if not cond:
        fail(what)
    print("ok: " + what)


class Rig:
    """A fresh folder with the settings, modemsim for each call and answerd web."""

    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="answerd-web-")
        self.spool = os.path.join(self.dir, "spool")
        os.mkdir(self.spool, 0o750)
        self.conf = os.path.join(self.dir, "answerd.conf")
        with open(self.conf, "w") as f:
            f.write("device = %s\nspool = %s\nrings = 2\nsilence = 1\ngreeting = %s\n"
                    % (self.path("modem"), self.spool, os.path.join(args.samples, "greet1.dat")))
        self.web = None
        self.calls = 0

    def path(self, name):
        return os.path.join(self.dir, name)

    def call(self, number, name, speak=True, rings=4):
        """One call on modemsim, taken by `answerd run --calls 1`; modemsim's transcript."""
        self.calls += 1
        n = self.calls
        script = self.path("script%d" % n)
        with open(script, "w") as f:
            f.write("ring %d\ncid %s %s\n" % (rings, number, name))
            if speak:
                f.write("speak %s\n" % os.path.join(self.args.samples, "caller.dat"))
        log, out = self.path("sim%d.log" % n), self.path("tx%d" % n)
        sim = subprocess.Popen([self.args.modemsim, "--link", self.path("modem"), "--log", log, "--fast",
                                "--out", out, "--script", script],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            if os.path.lexists(self.path("modem")):
                break
            time.sleep(0.01)
        env = dict(os.environ, FOSSIL_UNPACED="1")
        with open(self.path("run%d.err" % n), "w") as err:
            r = subprocess.run([self.args.answerd, "--config", self.conf, "run", "--calls", "1"], env=env,
                               stderr=err, timeout=120)
        sim.wait(timeout=30)
        if r.returncode != 0:
            fail("answerd run ended with %d: %s" % (r.returncode, open(self.path("run%d.err" % n)).read()))
        with open(log) as f:
            return f.read(), out

    def rows(self):
        db = sqlite3.connect("file:%s/calls.db?mode=ro" % self.spool, uri=True)
        try:
            return db.execute("SELECT id, number, name, action, seconds, message FROM calls ORDER BY id").fetchall()
        finally:
            db.close()

    def start_web(self):
        self.web_err = open(self.path("web.err"), "w+")
        self.web = subprocess.Popen([self.args.answerd, "--config", self.conf, "web", "--listen", "127.0.0.1:0"],
                                    stderr=self.web_err)
        for _ in range(500):
            with open(self.path("web.err")) as f:
                m = re.search(r"on (http://127\.0\.0\.1:\d+/)", f.read())
            if m:
                self.url = m.group(1)
                return
            if self.web.poll() is not None:
                break
            time.sleep(0.01)
        fail("answerd web did not start: " + open(self.path("web.err")).read())

    def stop(self):
        if self.web is not None and self.web.poll() is None:
            self.web.terminate()
            code = self.web.wait(timeout=10)
            check(code == 0, "answerd web ends with status 0 on SIGTERM")


def tone_wav(path, seconds):
    """A WAV as people have them: 22050 Hz, 16-bit, stereo."""
    rate = 22050
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(rate * seconds)):
            v = int(8000 * math.sin(2 * math.pi * (300 + 500 * i / rate) * i / rate))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))


def click(d, css):
    """Clicks the button and waits for the page it leads to."""
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait
    old = d.find_element(By.TAG_NAME, "html")
    d.find_element(By.CSS_SELECTOR, css).click()

    def gone(_):
        # The old page's element is stale, or (while the new one loads) not
        # in any document: either way the old page is gone.
        try:
            old.tag_name
            return False
        except WebDriverException:
            return True
    WebDriverWait(d, 20).until(gone)
    WebDriverWait(d, 20).until(lambda d: d.execute_script("return document.readyState") == "complete"
                               and len(d.find_elements(By.TAG_NAME, "main")) == 1)
    return d.find_element(By.TAG_NAME, "body").text


def browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        print("SKIP: python3-selenium is not installed (%s)" % e)
        sys.exit(SKIP)
    driver_path = shutil.which("chromedriver")
    if driver_path is None:
        print("SKIP: chromedriver is not installed (Debian's chromium-driver)")
        sys.exit(SKIP)
    o = webdriver.ChromeOptions()
    # Without the sandbox (as root it cannot start at all): it loads our own page only.
    for a in ("--headless=new", "--disable-gpu", "--no-sandbox",
              "--window-size=1100,900", "--autoplay-policy=no-user-gesture-required", "--mute-audio",
              "--disable-dev-shm-usage", "--no-first-run"):
        o.add_argument(a)
    try:
        return webdriver.Chrome(service=Service(driver_path), options=o)
    except Exception as e:  # the browser itself cannot start here
        print("SKIP: Chromium cannot start: %s" % str(e).splitlines()[0])
        sys.exit(SKIP)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--answerd", required=True)
    p.add_argument("--modemsim", required=True)
    p.add_argument("--samples", required=True)
    p.add_argument("--screenshot")
    args = p.parse_args()
    from_here = browser()
    from selenium.webdriver.common.by import By

    rig = Rig(args)
    d = from_here
    try:
        rig.call("5551234", "JOHN SMITH")
        rig.call("5550000", HOSTILE)
        rig.call("18005550199", "ACME LOANS", speak=False, rings=1)
        rows = rig.rows()
        check([r[3] for r in rows] == ["message", "message", "missed"], "three calls in the log: %r" % rows)
        rig.start_web()

        d.get(rig.url)
        body = d.find_element(By.TAG_NAME, "body").text
        check("5551234" in body and "JOHN SMITH" in body and "5550000" in body,
              "the page shows the numbers and the names")
        names = [e.text for e in d.find_elements(By.CSS_SELECTOR, "td.name")]
        check(HOSTILE in names, "a caller-ID name <script> shows as text")
        check(len(d.find_elements(By.CSS_SELECTOR, "main script")) == 0, "and no script element came from it")
        ids = [e.get_attribute("id") for e in d.find_elements(By.CSS_SELECTOR, "table.calls tbody tr")]
        check(ids == ["call-3", "call-2", "call-1"], "newest first: %r" % ids)

        # The message plays in its <audio> element, as long as the log says.
        seconds = rows[0][4]
        played = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const a = document.querySelector('#call-1 audio');
            a.addEventListener('timeupdate', () => { if (a.currentTime > 0.3) done([a.duration, a.currentTime]); });
            a.addEventListener('error', () => done(['error', a.error && a.error.code]));
            a.play().catch(e => done(['refused', String(e)]));
            setTimeout(() => done(['timeout', a.readyState]), 8000);
        """)
        check(isinstance(played[0], float) and abs(played[0] - seconds) < 0.6,
              "the message plays in <audio>, %r s long, the log says %d s" % (played, seconds))
        seeked = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const a = document.querySelector('#call-1 audio');
            a.addEventListener('seeked', () => done(a.currentTime));
            a.currentTime = a.duration - 0.5;
            setTimeout(() => done(-1), 5000);
        """)
        check(seeked > 0, "and it seeks (Range requests): at %r s" % seeked)

        # Block: the number goes on the list, and its next call is blocked.
        check("5551234 is now on the blocked list" in click(d, "#call-1 form[action='/block'] button"),
              "Block says the number is on the list")
        with open(os.path.join(rig.spool, "blocked")) as f:
            check("5551234" in f.read().split(), "the blocked list holds 5551234")
        d.get(rig.url + "lists")
        entries = [e.text for e in d.find_elements(By.CSS_SELECTOR, "#blocked .entry")]
        check(entries == ["5551234"], "the lists page shows it: %r" % entries)
        rig.call("5551234", "JOHN SMITH")
        check(rig.rows()[-1][3] == "blocked", "the next call from 5551234 is blocked: %r" % (rig.rows()[-1],))
        d.get(rig.url)
        check("blocked" in d.find_element(By.CSS_SELECTOR, "#call-4 td.action").text, "and the page shows it")
        d.save_screenshot(args.screenshot or rig.path("page.png"))
        # On a telephone's screen the rows fit its width (no sideways scrolling).
        d.set_window_size(390, 844)
        d.get(rig.url)
        wide = d.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
        check(wide[0] <= wide[1], "the page fits a telephone's width: %r" % wide)
        d.set_window_size(1100, 900)

        # Delete, with its confirmation: row and file go.
        message = os.path.join(rig.spool, rows[0][5])
        check(os.path.exists(message), "the message file is there before Delete")
        d.get(rig.url)
        check("Delete the call" in click(d, "#call-1 form[action='/delete'] button"), "Delete asks to confirm")
        click(d, "main form[action='/delete'] button")
        d.get(rig.url)
        check(len(d.find_elements(By.ID, "call-1")) == 0, "the row is gone from the page")
        check(not os.path.exists(message) and all(r[0] != 1 for r in rig.rows()), "and the file and the row")

        # An upload that is no sound changes nothing and says why.
        with open(rig.path("notes.txt"), "w") as f:
            f.write("this is not a sound file\n")
        d.get(rig.url + "greeting")
        d.find_element(By.CSS_SELECTOR, "input[type=file]").send_keys(rig.path("notes.txt"))
        text = click(d, "form[action='/greeting'] button")
        check("greeting is unchanged" in text, "a text file is refused with its reason: %r" % text)
        check(not os.path.exists(os.path.join(rig.spool, "greeting.dat")), "and no greeting is put in place")

        # A WAV upload becomes the greeting that the next caller hears.
        tone_wav(rig.path("mine.wav"), 1.5)
        d.get(rig.url + "greeting")
        d.find_element(By.CSS_SELECTOR, "input[type=file]").send_keys(rig.path("mine.wav"))
        check("next caller hears it" in click(d, "form[action='/greeting'] button"), "the WAV is taken")
        d.get(rig.url + "greeting")
        dur = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const a = document.querySelector('audio');
            if (a.readyState >= 1) done(a.duration);
            a.addEventListener('loadedmetadata', () => done(a.duration));
            setTimeout(() => done(-1), 5000);
        """)
        check(abs(dur - 1.5) < 0.1, "the greeting page plays the new one (%r s)" % dur)
        transcript, out = rig.call("5552222", "NEXT CALLER")
        m = re.search(r"transmission 1 ended: (\d+) data bytes \(([0-9.]+) s", transcript)
        check(m is not None and abs(float(m.group(2)) - 1.5) < 0.1,
              "the next caller hears 1.5 s of greeting: %s" % (m.group(0) if m else transcript))
        with open(os.path.join(rig.spool, "greeting.dat"), "rb") as f:
            mine = f.read()[16:]
        with open(os.path.join(out, "tx001.dat"), "rb") as f:
            heard = f.read()[16:]
        check(heard == mine, "what modemsim was sent is the uploaded greeting")
    finally:
        d.quit()
        rig.stop()
    shutil.rmtree(rig.dir, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except SystemExit:
        raise
    except Exception as e:
        import traceback
        traceback.print_exc(limit=4)
        fail("%s: %s" % (type(e).__name__, str(e).splitlines()[0] if str(e) else ""))
