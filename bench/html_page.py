#!/usr/bin/env python3
"""The page of morvile-find --html over a large catalogue, in headless Chromium.

usage: html_page.py MORVILE-FIND REPORT WORK RUNS WORD...

Writes the page of REPORT, and gives its size against the report's; the time the browser
takes to open it against the time it takes to open the report itself as plain text (from the
start of the navigation to the first frame after the load event, the median of RUNS loads of
each, taken in turns); and the time from a search typed into the box to its answer shown, for
each WORD: the first search of a page load (which also folds the names once) and the median
of the later ones. The goals: at most 1.5 times the size, at most twice the time to open, and
a search answered well under a second.
"""
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import headless_chromium  # noqa: E402

# From the start of the navigation to the first frame drawn after the load event.
OPENED = """
const done = arguments[arguments.length - 1];
const shown = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));
if (document.readyState === "complete") shown(); else addEventListener("load", shown);
"""
# From the search typed to its answer drawn.
SEARCHED = """
const [word, done] = arguments;
const box = document.getElementById("search");
const answer = document.getElementById("answer");
const began = performance.now();
new MutationObserver((changes, observer) => {
  if (answer.dataset.query !== word) return;
  observer.disconnect();
  requestAnimationFrame(() => done([performance.now() - began, answer.textContent]));
}).observe(answer, { attributes: true, childList: true, characterData: true, subtree: true });
box.value = word;
box.dispatchEvent(new Event("input"));
"""


def main():
    finder, report, work, runs, words = (sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]),
                                         sys.argv[5:])
    page = os.path.join(work, "catalogue.html")
    text = os.path.join(work, "catalogue.txt")
    with open(page, "wb") as out:
        subprocess.run([finder, "-d", report, "--html"], stdout=out, check=True)
    if not os.path.exists(text) or os.path.getsize(text) != os.path.getsize(report):
        subprocess.run(["cp", report, text], check=True)
    browser = headless_chromium.start(os.path.join(work, "profile"))
    browser.set_script_timeout(300)
    browser.set_page_load_timeout(300)
    opened = {page: [], text: []}
    first = {word: [] for word in words}
    later = {word: [] for word in words}
    answers = {}
    try:
        for _ in range(runs):
            for path in (text, page):
                browser.get("about:blank")
                browser.get("file://" + path)
                opened[path].append(browser.execute_async_script(OPENED))
            for word in words:
                ms, answers[word] = browser.execute_async_script(SEARCHED, word)
                first[word].append(ms)
            for word in words * 3:
                browser.execute_async_script(SEARCHED, "")
                later[word].append(browser.execute_async_script(SEARCHED, word)[0])
        errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    finally:
        browser.quit()
    page_size, report_size = os.path.getsize(page), os.path.getsize(report)
    page_ms = statistics.median(opened[page])
    text_ms = statistics.median(opened[text])
    print()
    index = os.path.splitext(report)[0] + ".idx"
    joined = f"joined to its index of {os.path.getsize(index):,} bytes" if os.path.exists(index) \
        else "alone"
    print(f"The page of --html over {report}, {joined}, in {runs} loads of each "
          "(headless Chromium)")
    print(f"  size: page {page_size:,} bytes, report {report_size:,} bytes, "
          f"{page_size / report_size:.2f} x (goal <= 1.5)")
    print(f"  opened: page {page_ms:.0f} ms, report as plain text {text_ms:.0f} ms, "
          f"{page_ms / text_ms:.2f} x (goal <= 2)")
    slowest = 0.0
    for word in words:
        one, rest = statistics.median(first[word]), statistics.median(later[word])
        slowest = max(slowest, one, rest)
        print(f"  search {word!r}: first {one:.0f} ms, then {rest:.0f} ms ({answers[word]})")
    if errors:
        print(f"  console errors: {errors}")
    ok = page_size <= 1.5 * report_size and page_ms <= 2 * text_ms and slowest < 500 and not errors
    print("page goals met" if ok else "SHORT: page goals")


if __name__ == "__main__":
    main()
