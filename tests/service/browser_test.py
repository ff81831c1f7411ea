#!/usr/bin/env python3
"""The demo page in headless Chromium against qvd300-serve on the simulated
sensor: it shows the sensor, captures (with preview frames arriving and the
minutiae drawn over the image), enrols the finger and identifies it again.
Saves a screenshot of the page. Finds Chromium and ChromeDriver on PATH or
through QVD_CHROMIUM / QVD_CHROMEDRIVER."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FINGER = os.path.join(HERE, "..", "data", "fvc", "fvc2002_db1_b", "101_1.png")


def find(setting, names):
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def start_service(serve, workdir):
    gallery = os.path.join(workdir, "gallery.qvdid")
    proc = subprocess.Popen(
        [serve, "--sensor", "sim", "--finger", FINGER, "--port", "0", "--listen", "127.0.0.1", "--gallery", gallery],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        print(line.rstrip())
        m = re.search(r"listening on (http://127\.0\.0\.1:\d+/)", line)
        if m:
            return proc, m.group(1)
    proc.kill()
    sys.exit("qvd300-serve did not say where it listens")


def browser(chromium, driver, workdir):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1100,1300",
                 "--user-data-dir=" + os.path.join(workdir, "profile")):
        opts.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
    return webdriver.Chrome(service=Service(executable_path=driver), options=opts)


def wait_for(what, check, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


# Counts the canvas pixels in the colours the page draws minutiae with.
COUNT_MARKS = """
const c = document.getElementById('result');
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let n = 0;
for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - d[i + 1]) > 80 || Math.abs(d[i + 2] - d[i + 1]) > 80) n++;
return n;
"""


def run(page, out):
    text = lambda id_: page.find_element("id", id_).text
    wait_for("the sensor in the status line", lambda: "TORVEL QVD300" in text("status"))
    assert page.find_element("id", "gallery").is_displayed(), "the gallery section is hidden"

    def capture():
        before = int(page.find_element("id", "preview").get_attribute("data-frames"))
        page.find_element("id", "capture").click()
        wait_for("the capture", lambda: page.find_element("id", "capture").is_enabled() and "minutiae" in text("result-info")
                 and text("result-info") != capture.last)
        capture.last = text("result-info")
        assert not text("message"), text("message")
        frames = int(page.find_element("id", "preview").get_attribute("data-frames")) - before
        return frames
    capture.last = page.find_element("id", "result-info").text

    frames = capture()
    minutiae = int(wait_for("minutiae drawn", lambda: int(page.find_element("id", "result").get_attribute("data-minutiae"))))
    marks = page.execute_script(COUNT_MARKS)
    records = [li.text for li in page.find_elements("css selector", "#records li")]
    print(f"preview frames seen: {frames} ({text('preview-info')})")
    print(f"minutiae: {minutiae}, coloured pixels drawn: {marks}; records: {records}")
    assert frames >= 5, "too few preview frames reached the page"
    assert "quality" in text("preview-info")
    assert minutiae > 5 and marks > minutiae * 10, "the minutiae were not drawn"
    assert len(records) == 6 and all("bytes" in r for r in records), records

    page.find_element("id", "subject").clear()
    page.find_element("id", "subject").send_keys("alice")
    page.find_element("id", "enrol").click()
    wait_for("the enrolment", lambda: "Enrolled alice" in text("identify-result"))
    wait_for("the gallery count", lambda: "1 subjects, 1 templates" in text("gallery-info"))

    capture()
    page.find_element("id", "identify").click()
    wait_for("the identification", lambda: "alice (finger 0" in text("identify-result"))
    print("identified:", text("identify-result"))
    shot = os.path.join(out, "service_demo.png")
    page.save_screenshot(shot)
    print("screenshot:", shot)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--serve", required=True, help="the qvd300-serve program")
    ap.add_argument("--out", required=True, help="folder for the screenshot")
    args = ap.parse_args()
    chromium = find("QVD_CHROMIUM", ["chromium", "chromium-browser", "google-chrome"])
    driver = find("QVD_CHROMEDRIVER", ["chromedriver"])
    try:
        import selenium  # noqa: F401
    except ImportError:
        sys.exit("no Selenium for " + sys.executable + ": run scripts/setup.sh (python3-selenium)")
    if not chromium or not driver:
        sys.exit("no Chromium or ChromeDriver: run scripts/setup.sh, or set QVD_CHROMIUM and QVD_CHROMEDRIVER")
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as workdir:
        service, url = start_service(args.serve, workdir)
        page = None
        try:
            page = browser(chromium, driver, workdir)
            page.get(url)
            run(page, args.out)
        finally:
            if page is not None:
                page.quit()
            service.terminate()
            service.wait(10)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
