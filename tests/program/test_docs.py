"""The pages a user reads outside the program: the README as a CommonMark renderer with
GitHub's tables shows it (Debian's cmark-gfm), cell by cell."""

import html.parser
import os
import re
import shutil
import subprocess
import unittest

from harness import needs_installed

SOURCE = os.environ.get("TOLVENAR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
README = os.path.join(SOURCE, "README.md")


class Rendered(html.parser.HTMLParser):
    """The rendered page's tables (rows of cells, each cell's text) and its text outside code."""

    def __init__(self):
        super().__init__()
        self.tables, self.prose, self.cell, self.code = [], [], None, 0

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag == "code":
            self.code += 1

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.tables[-1][-1].append(self.cell.strip())
            self.cell = None
        elif tag == "code":
            self.code -= 1

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        if not self.code:
            self.prose.append(data)


def source_tables(text):
    """Each table of a Markdown text as its rows' numbers of cells, split on the pipes
    that are not escaped."""
    tables, rows = [], None
    for line in text.split("\n"):
        if line.startswith("|"):
            if rows is None:
                rows = []
                tables.append(rows)
            if not re.fullmatch(r"\|(\s*:?-+:?\s*\|)+", line):
                rows.append(len(re.split(r"(?<!\\)\|", line.strip())) - 2)
        else:
            rows = None
    return tables


@needs_installed(shutil.which("cmark-gfm"), "cmark-gfm is missing")
class Readme(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(README, encoding="utf-8") as f:
            cls.text = f.read()
        r = subprocess.run(["cmark-gfm", "--extension", "table", README], capture_output=True, text=True,
                           timeout=60, check=True)
        cls.page = Rendered()
        cls.page.feed(r.stdout)

    def test_every_table_row_renders_as_the_cells_it_was_written_with(self):
        written = source_tables(self.text)
        rendered = self.page.tables
        self.assertEqual(len(rendered), len(written))
        for table, (cells, rows) in enumerate(zip(rendered, written)):
            with self.subTest(table=table):
                # A row with more cells than its header loses the rest unseen.
                self.assertEqual([len(row) for row in cells], rows)
        # A code span cut by a cell's edge leaves its backticks on the page.
        self.assertEqual(re.findall(r".{0,30}`.{0,30}", "".join(self.page.prose)), [])

    def keys_table(self):
        return next(i for i, t in enumerate(self.page.tables) if any("tune up / down 1 MHz" in c for r in t for c in r))

    def test_the_panels_keys_read_as_written(self):
        keys = dict(row for row in self.page.tables[self.keys_table()] if len(row) == 2)
        self.assertEqual(keys.get(">| / |<"), "tune up / down 1 MHz")
        self.assertEqual(keys.get("> / <"), "tune up / down 0.1 MHz (87.5 to 108.0 MHz)")
        escape = [k for k in keys if "Escape" in k]
        self.assertEqual(escape, ["EXIT, or hold Escape"])
        self.assertIn("a quick tap is missed", keys[escape[0]])

    def test_what_is_per_system_is_marked(self):
        downloads = next(t for t in self.page.tables if t[0][:2] == ["file", "system"])
        systems = {row[0]: row[1] for row in downloads[1:]}
        self.assertTrue(systems["tolvenar_1.0_amd64.deb"].startswith("Linux"))
        self.assertTrue(systems["tolvenar-1.0-setup.exe"].startswith("Windows"))
        troubles = next(t for t in self.page.tables if t[0] == ["you see", "what to do"])
        for symptom, _ in troubles[1:]:
            with self.subTest(symptom=symptom):
                self.assertRegex(symptom, r"\((Linux|Windows|both systems)\)$")
        prose = "".join(self.page.prose)
        for heading in ["With a board, on Linux:", "With a board, on Windows:", "Permissions (Linux):"]:
            self.assertIn(heading, prose)


if __name__ == "__main__":
    unittest.main()
