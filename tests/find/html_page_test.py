#!/usr/bin/env python3
"""The page of morvile-find --html in a real browser.

The real catalogue writes a report of host folders and of a FAT floppy whose short names carry
markup; morvile-find --html makes the page; headless Chromium opens it from disk, and the test
clicks, types into the search box and reads what is shown against what morvile-find answers as
text, with the browser's console free of errors.

usage: html_page_test.py --find MORVILE-FIND --catalogue MORVILE
The browser is started by tests/support/headless_chromium.py.
"""
import argparse
import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import headless_chromium  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

FIND = None
CATALOGUE = None
# How long the browser may take to show a state the test waits for; it is waited for, never
# slept on.
WAIT_SECONDS = 60


def run(args, **kw):
    return subprocess.run(args, capture_output=True, check=False, **kw)


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# Short names that mtools writes, and the bytes they are patched to in the floppy's directory:
# markup, a comment opener and a code page 437 letter, as a damaged or foreign disk may hold.
FAT_NAMES = {
    b"AAAAAAAAAAA": b"<!--       ",
    b"BBBBBBBBTXT": b"<script>TXT",
    b"CCCCCCCCTXT": b"<IMG SRC=X>",
    b"DDDDDDDDTXT": b"M\x9aLLER  TXT",
    b"EEEEEEEETXT": b"A&AMP;B TXT",
}


def make_floppy(work):
    image = os.path.join(work, "hostile.img")
    subprocess.run(["mkfs.fat", "-C", image, "1440"], check=True, capture_output=True)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for name in FAT_NAMES:
        source = os.path.join(work, "payload")
        write(source, b"payload")
        target = name[:8].rstrip().decode() + ("." + name[8:].decode() if name[8:].strip() else "")
        subprocess.run(["mcopy", "-i", image, source, "::" + target], check=True, env=env,
                       capture_output=True)
    with open(image, "r+b") as f:
        data = bytearray(f.read())
        for name, patched in FAT_NAMES.items():
            at = data.find(name)
            assert at >= 0, name
            data[at:at + 11] = patched
        f.seek(0)
        f.write(data)
    return image


def screen_rows(text):
    """morvile-find's screen lines as (disk, path, size, long name, mark) rows."""
    rows = []
    # Split at line feeds only: a long name may hold U+2028.
    for line in text.split("\n")[:-1]:
        match = re.fullmatch(r"\s*(\d+)  (.*?)  (\d+|<DIR>|<DIR> \[DIR\])(?:  (.*?))??"
                             r"(?:  (\[not in report\]))?", line)
        assert match, line
        rows.append(tuple(field or "" for field in match.groups()))
    return rows


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="morvile-html-")
        work = cls.work
        one = os.path.join(work, "one")
        two = os.path.join(work, "two")
        write(os.path.join(one, "README.TXT"), b"read me")
        write(os.path.join(one, "GAMES", "DOOM", "DOOM.EXE"), b"doom" * 100)
        write(os.path.join(one, "GAMES", "DOOM", "DOOM1.WAD"), b"w" * 1000)
        write(os.path.join(one, "GAMES", "QUAKE", "PAK0.PAK"), b"q" * 50)
        write(os.path.join(one, "DOCS", "My Letter.txt"), b"dear")
        write(os.path.join(one, "DOCS", "it's a <b>bold<b> name & more.txt"), b"bold")
        write(os.path.join(one, "DOCS", "<img src=x onerror=alert(1)>"), b"img")
        write(os.path.join(one, "DOCS", "<!--<script>"), b"comment")
        write(os.path.join(one, "DOCS", "line\u2028end\u2029.txt"), b"lines")
        write(os.path.join(one, "DOCS", ".hidden"), b"hidden")
        write(os.path.join(one, "A", "B", "C", "D", "DEEP.TXT"), b"deep")
        write(os.path.join(two, "README.TXT"), b"read me")
        write(os.path.join(two, "GAMES", "DOOM.EXE"), b"doom" * 100)
        write(os.path.join(two, "MUSIC", "SONG.MID"), b"midi")
        floppy = make_floppy(work)
        program = os.path.join(work, "bin", "morvile")
        os.makedirs(os.path.dirname(program))
        shutil.copy(CATALOGUE, program)
        made = run([program], input=b"1\n1\n2\n3\n0\n",
                   env={"PATH": os.environ.get("PATH", ""),
                        "MORVILE_DRIVE_A": ":".join([one, two, floppy])})
        assert made.returncode == 0, made
        # The report with the index the catalogue writes beside it, and the same report alone,
        # as one kept on MS-DOS.
        cls.report = os.path.join(work, "bin", "my-disks.txt")
        assert os.path.exists(os.path.join(work, "bin", "my-disks.idx"))
        cls.alone = os.path.join(work, "alone", "my-disks.txt")
        os.makedirs(os.path.dirname(cls.alone))
        shutil.copy(cls.report, cls.alone)
        cls.pages = {}
        cls.browser = headless_chromium.start(os.path.join(work, "profile"))

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def find(self, *args, report=None):
        found = run([FIND, "-d", report or self.report, *args])
        return found.stdout.decode()

    def csv(self, *args, report=None):
        return list(csv.DictReader(io.StringIO(self.find("--csv", *args, report=report))))

    def page(self, *args, report=None):
        """Opens the page of `args`, made once, and waits for its script to have shown it."""
        report = report or self.report
        if (report, args) not in self.pages:
            made = run([FIND, "-d", report, "--html", *args])
            self.assertEqual(made.returncode, 0, made.stderr)
            path = os.path.join(self.work, f"page{len(self.pages)}.html")
            write(path, made.stdout)
            self.pages[report, args] = path
        self.browser.get("file://" + self.pages[report, args])
        WebDriverWait(self.browser, WAIT_SECONDS).until(
            lambda b: b.execute_script("return document.documentElement.dataset.ready"))
        return self.browser

    def tearDown(self):
        errors = [entry for entry in self.browser.get_log("browser")
                  if entry["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [])

    def css(self, selector, within=None):
        return (within or self.browser).find_elements(By.CSS_SELECTOR, selector)

    def visible(self, element):
        # Selenium's own test does not see into a closed <details>; the browser's does.
        return self.browser.execute_script("return arguments[0].checkVisibility()", element)

    def click_open(self, details):
        """Opens a disk or a folder and waits for its script to have filled it."""
        self.css("summary", details)[0].click()
        WebDriverWait(self.browser, WAIT_SECONDS).until(
            lambda b: details.get_attribute("data-built"))

    def folder(self, within, name):
        """The folder of that name inside an open disk or folder."""
        return next(e for e in self.css(":scope > div > details", within)
                    if self.css(":scope > summary .name", e)[0].text == name)

    def type_search(self, text):
        box = self.css("#search")[0]
        box.clear()
        # The page answers a little after each key; the mark of the last answer is taken away
        # first, so the same words typed twice wait for their own answer, not the last one's
        # rows, which the new answer replaces while they are read.
        self.browser.execute_script(
            "document.getElementById('answer').dataset.query = '\\u0000typing'")
        box.send_keys(text)
        WebDriverWait(self.browser, WAIT_SECONDS).until(
            lambda b: b.execute_script("return document.getElementById('answer').dataset.query")
            == text)
        return [tuple(self.texts(self.css("td", row))) for row in self.css("#result-rows tr")]

    def texts(self, elements):
        # As they stand in the page: Selenium's text shows U+2028 as a blank.
        return self.browser.execute_script("return arguments[0].map((e) => e.textContent)",
                                           elements)

    def test_holds_nothing_from_elsewhere_and_no_name_as_markup(self):
        browser = self.page()
        with open(self.pages[self.report, ()], "rb") as f:
            html = f.read().decode()
        # Nothing to load: the one reference is the empty icon, and the policy forbids the rest.
        # The data block holds the names, "src=x" among them, as text.
        data = re.search(r'<script type="application/json" id="catalogue">.*?</script>', html,
                         re.S)
        markup = html[:data.start()] + html[data.end():]
        self.assertEqual(re.findall(r"\b(?:src|href|action)\s*=", markup), ["href="])
        self.assertIn("default-src 'none'", markup)
        self.assertNotRegex(html, r"https?:")
        # Only the page's own two script elements, no image, no comment: the floppy's short
        # names "<script>", "<!--" and "<IMG SRC=X>" and the host folder's long names are text.
        floppy = self.css(".disk")[2]
        self.click_open(floppy)
        self.assertEqual([e.text for e in self.css(".tree .name", floppy)],
                         ["<!--", "<script>.TXT", "<IMG SRC.=X>", "M\u00dcLLER.TXT",
                          "A&AMP;B.TXT"])
        disk = self.css(".disk")[0]
        self.click_open(disk)
        docs = self.folder(disk, "DOCS")
        self.click_open(docs)
        self.assertEqual(sorted(self.texts(self.css(".long", docs))),
                         sorted([".hidden", "<!--<script>", "<img src=x onerror=alert(1)>",
                                 "My Letter.txt", "it's a <b>bold<b> name & more.txt",
                                 "line\u2028end\u2029.txt"]))
        self.assertEqual(self.css("img, b"), [])
        self.assertEqual(browser.execute_script("return document.scripts.length"), 2)
        self.assertEqual(self.type_search("<script"),
                         screen_rows(self.find("<script")))
        self.assertEqual(len(self.type_search("<script")), 2)
        self.assertEqual(self.type_search("&amp;"), [("3", "a:\\A&AMP;B.TXT", "7", "", "")])

    def test_lists_every_disk_with_its_source_figures_and_a_bar(self):
        for report in (self.report, self.alone):
            browser = self.page(report=report)
            sections = [json.loads(line) for line in
                        self.find("--disks", "--json", report=report).splitlines()]
            rows = self.css(".disk > summary")
            self.assertEqual(len(rows), len(sections))
            for row, section in zip(rows, sections):
                self.assertEqual(self.css(".number", row)[0].text, f"disk#{section['disk']}")
                self.assertEqual(self.css(".target", row)[0].text, section["target"])
                # The source where the index names it; none from the report alone.
                self.assertEqual([e.text for e in self.css(".source", row)],
                                 [section["source"]] if section.get("source") else [])
                self.assertEqual(self.css(".used", row)[0].text, f"used {section['used']}")
                self.assertEqual(self.css(".free", row)[0].text, f"free {section['free']}")
                share = 100 * section["used"] / (section["used"] + section["free"])
                self.assertEqual(self.css(".bar", row)[0].get_attribute("title"),
                                 f"{share:.1f}% used")
            self.assertEqual(browser.find_element(By.ID, "summary").text,
                             f"3 disks, {len(self.csv(report=report))} entries from {report}")
        self.assertEqual(len(self.css(".source")), 0)
        self.page()
        self.assertEqual(len(self.css(".source")), 3)

    def test_a_disk_opens_into_its_tree_and_folders_open_and_close(self):
        for report in (self.report, self.alone):
            self.page(report=report)
            disk = self.css(".disk")[0]
            self.assertEqual(self.css(".tree", disk), [])
            self.click_open(disk)
            top = []
            for row in self.csv("--disk", "1", report=report):
                if row["path"].count("\\") != 1:
                    continue
                shown = [row["name"], row["size"] if row["kind"] == "file" else ""]
                shown += [row.get("long_name") or "",
                          "[not in report]" if row.get("in_report") == "false" else ""]
                top.append(" ".join(field for field in shown if field))
            self.assertEqual([e.text for e in self.css(".tree > *", disk)], top)
            self.assertEqual(top[:2], ["README.TXT 7", "GAMES"])
            games = self.folder(disk, "GAMES")
            self.click_open(games)
            self.assertEqual([e.text for e in self.css(".children > details > summary", games)],
                             ["DOOM", "QUAKE"])
            doom = self.folder(games, "DOOM")
            self.click_open(doom)
            self.assertEqual(sorted(e.text for e in self.css(".entry", doom)),
                             ["DOOM.EXE 400", "DOOM1.WAD 1000"])
            self.assertEqual([e.text.split()[0] for e in self.css(".entry", doom)],
                             [row["name"] for row in self.csv("--disk", "1", "-p",
                                                              "a:\\GAMES\\DOOM\\*",
                                                              report=report)])
            self.assertTrue(self.visible(self.css(".entry", doom)[0]))
            self.css("summary", games)[0].click()
            self.assertIsNone(games.get_attribute("open"))
            self.assertFalse(self.visible(self.css(".entry", doom)[0]))
            c = disk
            for name in ("A", "B", "C"):
                c = self.folder(c, name)
                self.click_open(c)
            if report == self.alone:
                # The fourth level's folder, which the catalogue did not enter.
                self.assertEqual([e.text for e in self.css(".children .entry", c)],
                                 ["D <DIR> [DIR]"])
            else:
                # The index walked it: what lies in it is there, marked.
                d = self.folder(c, "D")
                self.click_open(d)
                self.assertEqual([e.text for e in self.css(".children .entry", d)],
                                 ["DEEP.TXT 4 [not in report]"])

    def test_search_answers_as_morvile_find_does(self):
        for report in (self.report, self.alone):
            self.page(report=report)
            for pattern in ["doom", "DOOM", "*.TXT", "DOOM?.*", "*", "*.*", "readme",
                            "m\u00fcller", "\u00fc", "~1", "*.W?D", "nothing here", "\u4e2d",
                            "e", "letter", "my*", "*<*", "line\u2028", "hidden", "deep"]:
                with self.subTest(pattern=pattern, report=report):
                    expected = screen_rows(self.find("--", pattern, report=report))
                    self.assertEqual(self.type_search(pattern), expected)
                    answer = self.css("#answer")[0].text
                    self.assertEqual(answer, {0: "no match", 1: "1 match"}.get(
                        len(expected), f"{len(expected)} matches"))

    def test_a_found_entry_is_shown_in_its_tree(self):
        self.page()
        self.assertEqual(self.type_search("doom1"),
                         [("1", "a:\\GAMES\\DOOM\\DOOM1.WAD", "1000", "", "")])
        self.css("#result-rows button")[0].click()
        found = WebDriverWait(self.browser, WAIT_SECONDS).until(lambda b: self.css(".found"))
        self.assertEqual([e.text for e in found], ["DOOM1.WAD 1000"])
        self.assertTrue(self.visible(found[0]))
        # The disk and the folders above it are open, and only they.
        opened = self.css("details[open]")
        self.assertEqual(self.css(":scope > summary .number", opened[0])[0].text, "disk#1")
        self.assertEqual([self.css(":scope > summary", e)[0].text for e in opened[1:]],
                         ["GAMES", "DOOM"])

    def test_duplicates_are_those_of_the_text_answer(self):
        for report in (self.report, self.alone):
            self.page(report=report)
            self.assertTrue(self.css("#duplicates")[0].get_attribute("hidden"))
            self.css("#show-duplicates")[0].click()
            self.assertFalse(self.visible(self.css("#disks")[0]))
            shown = [e.text for e in self.css("#duplicates .group, #duplicates tr")]
            expected = []
            for line in self.find("--duplicates", report=report).splitlines():
                row = re.fullmatch(r"\s*(\d+)  (.*)  (\d+)", line)
                if line:
                    expected.append(" ".join(row.groups()) if row else line)
            self.assertEqual(shown, expected)
            self.assertIn("README.TXT  7 bytes, on 2 disks", expected)
            self.css("#show-disks")[0].click()
            self.assertTrue(self.visible(self.css("#disks")[0]))

    def test_filters_choose_what_the_page_holds(self):
        self.page("--disk", "2")
        self.assertEqual([e.text for e in self.css(".disk .number")], ["disk#2"])
        for report in (self.report, self.alone):
            self.page("doom", report=report)
            self.assertEqual([e.text for e in self.css(".disk .number")], ["disk#1", "disk#2"])
            disk = self.css(".disk")[0]
            self.click_open(disk)
            self.assertEqual([e.text for e in self.css(".tree > *", disk)], ["GAMES"])
            self.assertEqual(self.type_search("readme"), [])
            self.assertEqual(self.type_search("doom"), screen_rows(self.find("doom", report=report)))
        # A long name chooses as the 8.3 name does: the folder above it comes along.
        self.page("letter")
        self.assertEqual(self.type_search("*"), [("1", "a:\\DOCS", "<DIR>", "", ""),
                                                 ("1", "a:\\DOCS\\MYLETT~1.TXT", "4",
                                                  "My Letter.txt", "")])


def main():
    global FIND, CATALOGUE
    parser = argparse.ArgumentParser()
    parser.add_argument("--find", required=True)
    parser.add_argument("--catalogue", required=True)
    args, rest = parser.parse_known_args()
    FIND, CATALOGUE = args.find, args.catalogue
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
