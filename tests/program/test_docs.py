"""The pages a user reads outside the program: the README as a CommonMark renderer with
GitHub's tables shows it (Debian's cmark-gfm), cell by cell, and the maker's guide's
tables and udev rule; the guide's wiring
diagrams read as circuits (every wire on a pin or a junction dot, no wire crossing
another, every net and every ground connected) and rendered to PNG (librsvg)."""

import glob
import html.parser
import itertools
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from harness import needs_installed

SOURCE = os.environ.get("TOLVENAR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
README = os.path.join(SOURCE, "README.md")
GUIDE = os.path.join(SOURCE, "docs", "firmware.md")
DIAGRAMS = sorted(glob.glob(os.path.join(SOURCE, "docs", "*.svg")))
SVG = "{http://www.w3.org/2000/svg}"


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


def rendered(path):
    """A Markdown file as cmark-gfm renders it with GitHub's tables."""
    r = subprocess.run(["cmark-gfm", "--extension", "table", path], capture_output=True, text=True,
                       timeout=60, check=True)
    page = Rendered()
    page.feed(r.stdout)
    return page


@needs_installed(shutil.which("cmark-gfm"), "cmark-gfm is missing")
class Readme(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(README, encoding="utf-8") as f:
            cls.text = f.read()
        cls.page = rendered(README)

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


@needs_installed(shutil.which("cmark-gfm"), "cmark-gfm is missing")
class MakersGuide(unittest.TestCase):
    def test_every_table_row_renders_as_the_cells_it_was_written_with(self):
        with open(GUIDE, encoding="utf-8") as f:
            text = f.read()
        page = rendered(GUIDE)
        self.assertEqual([[len(row) for row in table] for table in page.tables], source_tables(text))
        self.assertEqual(re.findall(r".{0,30}`.{0,30}", "".join(page.prose)), [])

    def test_links_within_the_guide_lead_to_its_headings(self):
        with open(GUIDE, encoding="utf-8") as f:
            text = f.read()
        # The anchors GitHub and most renderers give a heading: lower case, punctuation dropped.
        anchors = {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-")
                   for h in re.findall(r"^#+ (.+)$", text, re.M)}
        links = re.findall(r"\]\(#([^)]+)\)", text)
        self.assertIn("the-33-v-supply", links)
        self.assertEqual(sorted(set(links) - anchors), [])

    def test_the_guides_udev_rule_reads_as_one(self):
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        rules = [line.strip() for line in guide.split("\n") if "ID_MM_DEVICE_IGNORE}=" in line]
        self.assertEqual(len(rules), 3, rules)
        pair = r'(ACTION|SUBSYSTEM|ATTRS\{idVendor\}|ATTRS\{idProduct\})==("[0-9a-z|]+")|ENV\{ID_MM_DEVICE_IGNORE\}="1"'
        boards = set()
        for rule in rules:
            with self.subTest(rule=rule):
                keys = rule.split(", ")
                self.assertTrue(all(re.fullmatch(pair, k) for k in keys), rule)
                self.assertEqual(keys[:2], ['ACTION=="add|change|move"', 'SUBSYSTEM=="tty"'])
                self.assertEqual(keys[-1], 'ENV{ID_MM_DEVICE_IGNORE}="1"')
                ids = dict(re.findall(r'ATTRS\{(\w+)\}=="(\w+)"', rule))
                boards.add((ids["idVendor"], ids.get("idProduct")))
        self.assertEqual(boards, {("2341", None), ("2a03", None), ("1a86", "7523")})



def path_points(d):
    """The corners of an axis-aligned path of M, H and V commands."""
    points = []
    for command, a, b in re.findall(r"([MHV])\s*(-?[\d.]+)(?:[ ,]+(-?[\d.]+))?", d):
        x, y = points[-1] if points else (None, None)
        if command == "M":
            points.append((float(a), float(b)))
        elif command == "H":
            points.append((float(a), y))
        else:
            points.append((x, float(a)))
    assert len(points) >= 2 and re.fullmatch(r"\s*M[\s\d.,HV-]+", d), d
    return points


def on_segment(p, a, b, inside=False):
    """Whether point p lies on the axis-aligned segment a-b (strictly between its ends if inside)."""
    (x, y), (ax, ay), (bx, by) = p, a, b
    if ax == bx == x:
        lo, hi = sorted((ay, by))
        return lo < y < hi if inside else lo <= y <= hi
    if ay == by == y:
        lo, hi = sorted((ax, bx))
        return lo < x < hi if inside else lo <= x <= hi
    return False


class Diagram:
    """A wiring diagram's wires, pins and junction dots, as the SVG's classes mark them."""

    def __init__(self, path):
        root = ET.parse(path).getroot()
        self.size = (int(root.get("width")), int(root.get("height")))
        self.wires, self.pins, self.junctions, self.free = [], [], set(), set()
        for e in root.iter():
            cls = (e.get("class") or "").split()
            if e.tag == SVG + "path" and "wire" in cls:
                points = path_points(e.get("d"))
                self.wires.append((e.get("data-net"), points))
                if e.get("data-free-end"):
                    self.free.add(tuple(float(v) for v in e.get("data-free-end").split()))
            elif e.tag == SVG + "circle" and "pin" in cls:
                self.pins.append(((float(e.get("cx")), float(e.get("cy"))), e.get("data-net"), e.get("data-joined")))
            elif e.tag == SVG + "circle" and "junction" in cls:
                self.junctions.add((float(e.get("cx")), float(e.get("cy"))))

    def segments(self, wire):
        points = self.wires[wire][1]
        return list(zip(points, points[1:]))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None


class WiringDiagrams(unittest.TestCase):
    def test_the_guide_shows_a_diagram_for_each_module(self):
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        shown = re.findall(r"!\[[^\]]*\]\(([^)]+\.svg)\)", guide)
        self.assertEqual(sorted(shown), sorted(os.path.basename(d) for d in DIAGRAMS))
        self.assertEqual(sorted(shown), ["wiring-rda5807m.svg", "wiring.svg"])

    def test_diagrams_read_as_circuits(self):
        for path in DIAGRAMS:
            with self.subTest(os.path.basename(path)):
                self.check_circuit(Diagram(path))

    def check_circuit(self, dia):
        self.assertTrue(dia.wires and dia.pins)
        # No wire crosses another, nor runs along it: a crossing without a dot is ambiguous,
        # and this diagram needs none.
        for (i, _), (j, _) in itertools.combinations(enumerate(dia.wires), 2):
            for a, b in dia.segments(i):
                for c, d in dia.segments(j):
                    if a[0] == b[0] and c[1] == d[1]:
                        crossing = (a[0], c[1])
                    elif a[1] == b[1] and c[0] == d[0]:
                        crossing = (c[0], a[1])
                    else:
                        overlap = [p for p in (a, b) if on_segment(p, c, d, True)] + \
                                  [p for p in (c, d) if on_segment(p, a, b, True)]
                        self.assertEqual(overlap, [], "wires %s and %s run along each other" % (
                            dia.wires[i][1], dia.wires[j][1]))
                        continue
                    self.assertFalse(on_segment(crossing, a, b, True) and on_segment(crossing, c, d, True),
                                     "wires cross at %s" % (crossing,))
        pins = {p: (net, joined) for p, net, joined in dia.pins}
        # Union-find over pins and wires: what is one conductor.
        parent = {}

        def find(x):
            parent.setdefault(x, x)
            while parent[x] != x:
                x = parent[x]
            return x

        def join(a, b):
            parent[find(a)] = find(b)

        dots_used = set()
        for i, (net, points) in enumerate(dia.wires):
            for end in (points[0], points[-1]):
                touching = [j for j in range(len(dia.wires)) if j != i
                            and any(on_segment(end, a, b) for a, b in dia.segments(j))]
                if end in pins:
                    self.assertEqual(pins[end][0], net, "a %s wire on a %s pin at %s" % (net, pins[end][0], end))
                    self.assertEqual(touching, [], "two wires meet on the pin at %s" % (end,))
                    join(("wire", i), ("pin", end))
                elif touching:
                    # A wire that ends on another joins it: a dot says so.
                    self.assertIn(end, dia.junctions, "no junction dot where wires meet at %s" % (end,))
                    dots_used.add(end)
                    for j in touching:
                        self.assertEqual(dia.wires[j][0], net, "nets %s and %s meet at %s" % (
                            net, dia.wires[j][0], end))
                        join(("wire", i), ("wire", j))
                else:
                    self.assertIn(end, dia.free, "a wire ends in the air at %s" % (end,))
        self.assertEqual(dia.junctions - dots_used, set(), "junction dots where no wires meet")
        for p, (net, joined) in pins.items():
            self.assertIn(("pin", p), parent, "the %s pin at %s has no wire" % (net, p))
            if joined:
                join(("pin", p), ("joined", joined))
        # Each net is one conductor: every ground (the amplifier's too) reaches the board's.
        for net in {net for net, _ in pins.values()}:
            with self.subTest(net=net):
                parts = {find(("pin", p)) for p, (n, _) in pins.items() if n == net}
                self.assertEqual(len(parts), 1, "the %s pins are not all connected" % net)
        self.assertGreaterEqual(len([p for p, (n, _) in pins.items() if n == "gnd"]), 6)

    @needs_installed(shutil.which("rsvg-convert"), "rsvg-convert (librsvg2-bin) is missing")
    def test_diagrams_render(self):
        out = os.environ.get("TOLVENAR_DOCS_PNG_DIR") or tempfile.mkdtemp(prefix="tolvenar-diagrams-")
        if not os.environ.get("TOLVENAR_DOCS_PNG_DIR"):
            self.addCleanup(shutil.rmtree, out, True)
        for path in DIAGRAMS:
            with self.subTest(os.path.basename(path)):
                png = os.path.join(out, os.path.basename(path)[:-4] + ".png")
                r = subprocess.run(["rsvg-convert", "-o", png, path], capture_output=True, text=True, timeout=60)
                # Without fonts configured (a bare root) librsvg warns, and still draws.
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(png_size(png), Diagram(path).size)
                # Drawn, not blank: the parts' colours are there.
                rgb = subprocess.run(["/usr/bin/convert", png, "-depth", "8", "rgb:-"], capture_output=True,
                                     check=True, timeout=60).stdout
                colours = {rgb[i:i + 3] for i in range(0, len(rgb), 3 * 7)}
                self.assertGreater(len(colours), 20)


if __name__ == "__main__":
    unittest.main()
