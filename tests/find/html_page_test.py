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
    """morvile-find's screen lines as (disk, path, size) rows."""
    rows = []
    for line in text.splitlines():
        match = re.fullmatch(r"\s*(\d+)  (.*)  (\d+|<DIR>|<DIR> \[DIR\])", line)
        assert match, line
        rows.append(match.groups())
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
                        "MORVILE_DRIVE_A": ":".join([one, two, floppy]),
                        # The page shows the report's tree: the text answers it is held to
                        # read the report alone too.
                        "MORVILE_INDEX": "off"})
        assert made.returncode == 0, made
        cls.report = os.path.join(work, "bin", "my-disks.txt")
        cls.pages = {}
        cls.browser = headless_chromium.start(os.path.join(work, "profile"))

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def find(self, *args):
        found = run([FIND, "-d", self.report, *args])
        return found.stdout.decode()

    def page(self, *args):
        """Opens the page of `args`, made once, and waits for its script to have shown it."""
        if args not in self.pages:
            made = run([FIND, "-d", self.report, "--html", *args])
            self.assertEqual(made.returncode, 0, made.stderr)
            path = os.path.join(self.work, f"page{len(self.pages)}.html")
            write(path, made.stdout)
            self.pages[args] = path
        self.browser.get("file://" + self.pages[args])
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

    def type_search(self, text):
        box = self.css("#search")[0]
        box.clear()
        box.send_keys(text)
        WebDriverWait(self.browser, WAIT_SECONDS).until(
            lambda b: b.execute_script("return document.getElementById('answer').dataset.query")
            == text)
        return [tuple(cell.text for cell in self.css("td", row)[:3])
                for row in self.css("#result-rows tr")]

    def test_holds_nothing_from_elsewhere_and_no_name_as_markup(self):
        self.page()
        with open(self.pages[()], "rb") as f:
            html = f.read().decode()
        # Nothing to load: the one reference is the empty icon, and the policy forbids the rest.
        self.assertEqual(re.findall(r"\b(?:src|href|action)\s*=", html), ["href="])
        self.assertIn("default-src 'none'", html)
        self.assertNotRegex(html, r"https?:")
        browser = self.page()
        # Only the page's own two script elements, no image, no comment: the floppy's names
        # "<script>", "<!--" and "<IMG SRC=X>" are text.
        self.assertEqual(browser.execute_script("return document.scripts.length"), 2)
        self.assertEqual(self.css("img"), [])
        disk = self.css(".disk")[2]
        self.click_open(disk)
        shown = [e.text for e in self.css(".tree .name", disk)]
        self.assertEqual(shown, ["<!--", "<script>.TXT", "<IMG SRC.=X>", "M\u00dcLLER.TXT",
                                 "A&AMP;B.TXT"])
        self.assertEqual(self.type_search("<script"), [("3", "a:\\<script>.TXT", "7")])
        self.assertEqual(self.type_search("&amp;"), [("3", "a:\\A&AMP;B.TXT", "7")])

    def test_lists_every_disk_with_its_figures_and_a_bar(self):
        browser = self.page()
        lines = self.find("--disks").splitlines()[1:]
        rows = self.css(".disk > summary")
        self.assertEqual(len(rows), len(lines))
        for row, line in zip(rows, lines):
            disk, _, used, free, target = line.split()
            self.assertEqual(self.css(".number", row)[0].text, "disk#" + disk)
            self.assertEqual(self.css(".target", row)[0].text, target)
            self.assertEqual(self.css(".used", row)[0].text, "used " + used)
            self.assertEqual(self.css(".free", row)[0].text, "free " + free)
            share = 100 * int(used) / (int(used) + int(free))
            self.assertEqual(self.css(".bar", row)[0].get_attribute("title"),
                             f"{share:.1f}% used")
        self.assertEqual(browser.find_element(By.ID, "summary").text,
                         f"3 disks, {self.entries()} entries from {self.report}")

    def csv(self, *args):
        return list(csv.DictReader(io.StringIO(self.find("--csv", *args))))

    def entries(self):
        return sum(int(line.split()[1]) for line in self.find("--disks").splitlines()[1:])

    def test_a_disk_opens_into_its_tree_and_folders_open_and_close(self):
        self.page()
        disk = self.css(".disk")[0]
        tree = lambda: [e.text for e in self.css(".tree > *", disk)]
        self.assertEqual(self.css(".tree", disk), [])
        self.click_open(disk)
        top = [row["name"] + (" " + row["size"] if row["kind"] == "file" else "")
               for row in self.csv("--disk", "1") if row["path"].count("\\") == 1]
        self.assertEqual(tree(), top)
        self.assertEqual(top[:2], ["README.TXT 7", "GAMES"])
        games = self.css(".tree > details", disk)[0]
        self.click_open(games)
        self.assertEqual([e.text for e in self.css(".children > details > summary", games)],
                         ["DOOM", "QUAKE"])
        doom = self.css(".children > details", games)[0]
        self.click_open(doom)
        self.assertEqual(sorted(e.text for e in self.css(".entry", doom)),
                         ["DOOM.EXE 400", "DOOM1.WAD 1000"])
        self.assertEqual([e.text.split()[0] for e in self.css(".entry", doom)],
                         [row["name"] for row in self.csv("--disk", "1", "-p", "a:\\GAMES\\DOOM\\*")])
        self.assertTrue(self.visible(self.css(".entry", doom)[0]))
        self.css("summary", games)[0].click()
        self.assertIsNone(games.get_attribute("open"))
        self.assertFalse(self.visible(self.css(".entry", doom)[0]))
        # The fourth level's folder, which the catalogue did not enter.
        a = self.css(".tree > details", disk)[top.index("A") - 1]
        self.click_open(a)
        b = self.css(".children > details", a)[0]
        self.click_open(b)
        c = self.css(".children > details", b)[0]
        self.click_open(c)
        self.assertEqual([e.text for e in self.css(".children .entry", c)], ["D <DIR> [DIR]"])

    def test_search_answers_as_morvile_find_does(self):
        self.page()
        for pattern in ["doom", "DOOM", "*.TXT", "DOOM?.*", "*", "*.*", "readme", "m\u00fcller",
                        "\u00fc", "~1", "*.W?D", "nothing here", "\u4e2d", "e"]:
            with self.subTest(pattern=pattern):
                expected = screen_rows(self.find("--", pattern))
                self.assertEqual(self.type_search(pattern), expected)
                answer = self.css("#answer")[0].text
                self.assertEqual(answer, {0: "no match", 1: "1 match"}.get(
                    len(expected), f"{len(expected)} matches"))

    def test_a_found_entry_is_shown_in_its_tree(self):
        self.page()
        self.assertEqual(self.type_search("doom1"), [("1", "a:\\GAMES\\DOOM\\DOOM1.WAD", "1000")])
        self.css("#result-rows button")[0].click()
        found = WebDriverWait(self.browser, WAIT_SECONDS).until(lambda b: self.css(".found"))
        self.assertEqual([e.text for e in found], ["DOOM1.WAD 1000"])
        self.assertTrue(self.visible(found[0]))
        # The folders above it are open, and only they.
        self.assertEqual([e.find_element(By.CSS_SELECTOR, ":scope > summary").text.rstrip()
                          for e in self.css("details[open]")], ["disk#1  a:\\  used " +
                         self.find("--disks").splitlines()[1].split()[2] + "  free " +
                         self.find("--disks").splitlines()[1].split()[3], "GAMES", "DOOM"])

    def test_duplicates_are_those_of_the_text_answer(self):
        self.page()
        self.assertTrue(self.css("#duplicates")[0].get_attribute("hidden"))
        self.css("#show-duplicates")[0].click()
        self.assertFalse(self.visible(self.css("#disks")[0]))
        shown = [line for e in self.css("#duplicates .group, #duplicates tr")
                 for line in [e.text]]
        text = [line for line in self.find("--duplicates").splitlines() if line]
        expected = []
        for line in text:
            row = re.fullmatch(r"\s*(\d+)  (.*)  (\d+)", line)
            expected.append(" ".join(row.groups()) if row else line)
        self.assertEqual(shown, expected)
        self.css("#show-disks")[0].click()
        self.assertTrue(self.visible(self.css("#disks")[0]))

    def test_filters_choose_what_the_page_holds(self):
        self.page("--disk", "2")
        self.assertEqual([e.text for e in self.css(".disk .number")], ["disk#2"])
        self.page("doom")
        self.assertEqual([e.text for e in self.css(".disk .number")], ["disk#1", "disk#2"])
        disk = self.css(".disk")[0]
        self.click_open(disk)
        self.assertEqual([e.text for e in self.css(".tree > *", disk)], ["GAMES"])
        self.assertEqual(self.type_search("readme"), [])
        self.assertEqual(self.type_search("doom"), screen_rows(self.find("doom")))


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
