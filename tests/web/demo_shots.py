"""Screenshots of a running site console for the site demo (scripts/demo-site):
signs in with the password on standard input, waits on the overview until
the time given (seconds since 1970), then saves the overview, the alarms and
the first controller's mimic into OUTDIR, and writes how many tiles the
overview had into OUTDIR/kafelki.txt:
    python3 demo_shots.py BASE_URL USER UNTIL OUTDIR NAME..."""

import os
import sys
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolefixture import browser, sign_in_browser, wait_for  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def main():
    base, user, until, out = sys.argv[1:5]
    names = sys.argv[5:]
    password = sys.stdin.readline().rstrip("\n")
    os.makedirs(out, exist_ok=True)
    d = browser(1280, 800)
    try:
        shot = lambda name: d.save_screenshot(os.path.join(out, name))  # noqa: E731
        # The tiles' texts in one call: the page redraws a tile at every change.
        tiles = lambda: d.execute_script(  # noqa: E731
            "return [...document.querySelectorAll('.tile')].map(t => t.textContent)")
        sign_in_browser(d, types.SimpleNamespace(base=base), user, password)
        try:
            wait_for("a tile per controller", lambda: len(tiles()) == len(names), 30)
        finally:
            # What the page shows, also when it falls short.
            with open(os.path.join(out, "kafelki.txt"), "w") as f:
                f.write(f"{len(tiles())}\n")
        time.sleep(max(0.0, float(until) - time.time()))
        shown = tiles()
        missing = [n for n in names if not any(n in text for text in shown)]
        if missing:
            raise AssertionError(f"no tile names {', '.join(missing)}")
        shot("przeglad.png")
        d.get(base + "/alarmy")
        wait_for("the alarm list", lambda: d.find_elements(By.ID, "rows"))
        time.sleep(1)
        shot("alarmy.png")
        d.get(base + f"/sterownik?n={names[0]}#schemat")
        wait_for("the mimic", lambda: d.find_elements(By.CSS_SELECTOR, "#mimic img"))
        time.sleep(3)
        shot("schemat.png")
    finally:
        d.quit()


if __name__ == "__main__":
    main()
