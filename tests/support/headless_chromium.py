"""Headless Chromium through Selenium, as the page's test and the benchmark start it.

Chromium and its driver are found on PATH, or where MORVILE_CHROMIUM and MORVILE_CHROMEDRIVER
name them (Debian: chromium, chromium-driver, python3-selenium).
"""
import os
import shutil
import sys

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
except ImportError:
    sys.exit("no Selenium for " + sys.executable + "; apt-get install python3-selenium "
             "(tests/check installs it)")

# Nothing of the browser's own reaches the network or changes between runs.
FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def tool(setting, *names):
    path = os.environ.get(setting) or next(filter(None, map(shutil.which, names)), None)
    if not path:
        sys.exit(f"no {names[0]} on PATH and no {setting}; apt-get install chromium "
                 "chromium-driver (tests/check installs them)")
    return path


def start(profile):
    """A browser with the fresh, empty profile folder `profile`, logging its console."""
    options = Options()
    options.binary_location = tool("MORVILE_CHROMIUM", "chromium", "chromium-browser")
    for flag in FLAGS:
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + profile)
    # Chromium's sandbox refuses to start as root; any other user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=tool("MORVILE_CHROMEDRIVER", "chromedriver"))
    return webdriver.Chrome(service=service, options=options)
