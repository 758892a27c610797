"""The Debian package as an operator gets it: its control fields, its files, lintian, the manual
pages, and a whole run of the program unpacked into a temporary folder (never installed)."""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))

from ptyrun import Session  # noqa: E402
from saved_runs import check_saved_images  # noqa: E402

DEB = os.environ.get("OC_DEB", "")
NAME = "overlap-capture"


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        return re.search(r"project\(overlap-capture VERSION (\d+\.\d+\.\d+)", f.read()).group(1)


def dynamic_section(path):
    """NEEDED, RUNPATH and RPATH entries of an ELF file, as (tag, value) pairs."""
    entries = []
    for line in run("readelf", "-d", "-W", path).splitlines():
        found = re.search(r"\((NEEDED|RUNPATH|RPATH)\)\s+.*\[(.*)\]", line)
        if found:
            entries.append(found.groups())
    return entries


def builds_cameras():
    """A package built where Aravis is found carries the camera kind."""
    has_kind = os.path.isdir(os.path.join(TOP, "lib", "grixlib2", "genicam"))
    has_aravis = subprocess.run(["pkg-config", "--exists", "aravis-0.8"]).returncode == 0
    return has_kind and has_aravis


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(DEB):
            raise AssertionError("OC_DEB must name the built package")
        cls.version = project_version()
        cls.top = tempfile.mkdtemp(prefix="oc-package-")
        cls.tree = os.path.join(cls.top, "unpacked")
        run("dpkg-deb", "-x", DEB, cls.tree)
        cls.usr = os.path.join(cls.tree, "usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", DEB, name).rstrip("\n")

    def test_control_fields(self):
        architecture = run("dpkg", "--print-architecture").strip()
        self.assertEqual(os.path.basename(DEB), "%s_%s_%s.deb" % (NAME, self.version, architecture))
        for name, expected in (("Package", NAME), ("Version", self.version), ("Architecture", architecture)):
            self.assertEqual(self.field(name), expected, name)
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertTrue(self.field("Section"))
        synopsis, *paragraph = self.field("Description").split("\n")
        self.assertTrue(synopsis and paragraph, "a synopsis and a paragraph")
        depends = [d.strip().split()[0] for d in self.field("Depends").split(",")]
        for runtime in ("libc6", "libstdc++6"):
            self.assertIn(runtime, depends)
        aravis = [d for d in depends if d.startswith("libaravis")]
        library = os.path.join(self.usr, "lib", "libgrixlib2.so.%s" % self.version)
        links_aravis = any(tag == "NEEDED" and value.startswith("libaravis")
                           for tag, value in dynamic_section(library))
        self.assertEqual(links_aravis, builds_cameras(), "the camera kind is in the build exactly when Aravis is")
        self.assertEqual(bool(aravis), links_aravis, "Depends: %s" % depends)

    def test_files(self):
        major = self.version.split(".")[0]
        inis = sorted(n for n in os.listdir(os.path.join(TOP, "sample", "IniFile")) if n.endswith(".ini"))
        sample = ["share/overlap-capture/sample/Boards.ini"] + \
                 ["share/overlap-capture/sample/IniFile/" + n for n in inis]
        docs = {"share/doc/overlap-capture/README.md": "README.md",
                "share/doc/overlap-capture/grixlib2/README.md": "lib/grixlib2/README.md",
                "share/doc/overlap-capture/grixipl2/README.md": "lib/grixipl2/README.md",
                "share/doc/overlap-capture/judge.md": "docs/judge.md"}
        expected = {"bin/overlap-capture", "share/man/man1/overlap-capture.1.gz",
                    "bin/overlap-inspect", "share/man/man1/overlap-inspect.1.gz",
                    "share/man/man5/overlap-capture.ini.5.gz",
                    "share/doc/overlap-capture/copyright", "share/doc/overlap-capture/changelog.gz"}
        for library in ("grixlib2", "grixipl2"):
            expected |= {"lib/lib%s.so.%s" % (library, self.version), "lib/lib%s.so.%s" % (library, major)}
        expected |= set(sample) | set(docs)
        found = set()
        for folder, _, files in os.walk(self.tree):
            found |= {os.path.relpath(os.path.join(folder, n), self.usr) for n in files}
        self.assertEqual(found, expected, "nothing else: no tests, fuzz targets or benchmarks")
        for installed, source in list(docs.items()) + [(s, s.replace("share/overlap-capture/", "")) for s in sample]:
            with open(os.path.join(self.usr, installed), "rb") as a, open(os.path.join(TOP, source), "rb") as b:
                self.assertEqual(a.read(), b.read(), installed)

    def test_libraries_found_relative_to_the_program(self):
        program = dynamic_section(os.path.join(self.usr, "bin", NAME))
        self.assertEqual([v for t, v in program if t in ("RUNPATH", "RPATH")], ["$ORIGIN/../lib"])
        needed = [v for t, v in program if t == "NEEDED"]
        major = self.version.split(".")[0]
        for library in ("grixlib2", "grixipl2"):
            self.assertIn("lib%s.so.%s" % (library, major), needed)
            path = os.path.join(self.usr, "lib", "lib%s.so.%s" % (library, self.version))
            self.assertEqual([v for t, v in dynamic_section(path) if t in ("RUNPATH", "RPATH")], [], library)

    # Each page by its name and section, and the pages it must name in SEE ALSO.
    PAGES = {("overlap-capture", 1): [("overlap-inspect", 1), ("overlap-capture.ini", 5)],
             ("overlap-inspect", 1): [("overlap-capture", 1), ("overlap-capture.ini", 5)],
             ("overlap-capture.ini", 5): [("overlap-capture", 1), ("overlap-inspect", 1)]}

    def manual_page(self, name, section):
        """The installed page's text, also written out for the tools that read a file."""
        installed = os.path.join(self.usr, "share", "man", "man%d" % section, "%s.%d.gz" % (name, section))
        with gzip.open(installed, "rt") as f:
            page = f.read()
        path = os.path.join(self.top, "%s.%d" % (name, section))
        with open(path, "w") as f:
            f.write(page)
        return page, path

    def test_manual_pages(self):
        for (name, section), others in self.PAGES.items():
            with self.subTest(page="%s(%d)" % (name, section)):
                page, path = self.manual_page(name, section)
                heading = [line for line in page.split("\n") if line.startswith(".TH ")][0]
                self.assertRegex(heading, r'^\.TH %s %d \S+ "overlap-capture %s"' %
                                 (re.escape(name.upper()), section, re.escape(self.version)))
                see_also = page.split('.SH "SEE ALSO"\n', 1)[-1].split("\n.SH", 1)[0]
                for other, other_section in others:
                    self.assertIn(".BR %s (%d)" % (other, other_section), see_also)
                for command in (["mandoc", "-T", "lint", "-W", "style", path],
                                ["groff", "-t", "-ww", "-z", "-man", path]):
                    result = subprocess.run(command, capture_output=True, text=True)
                    self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""), command[0])
                shown = subprocess.run(["man", "-l", path], capture_output=True, text=True,
                                       env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat"))
                self.assertEqual((shown.returncode, shown.stderr), (0, ""), "man -l")
                self.assertIn("SEE ALSO", shown.stdout)

    def test_error_codes_in_the_program_page(self):
        page, _ = self.manual_page("overlap-capture", 1)
        with open(os.path.join(TOP, "lib", "grixlib2", "README.md")) as f:
            codes = re.findall(r"^\| (0x[0-9A-F]{4}) \|", f.read(), re.M)
        documented = re.findall(r"^(0x[0-9A-F]{4})\t", page, re.M)
        self.assertEqual(sorted(set(codes) - set(documented)), [], "the library's common error codes")

    def test_every_settings_key_in_the_file_page(self):
        # The keys of both board kinds as the library's reference tables give them, and the picture faults
        # that the sample faults.ini uses: each must be a tagged paragraph or table row of the page.
        page, _ = self.manual_page("overlap-capture.ini", 5)
        with open(os.path.join(TOP, "lib", "grixlib2", "README.md")) as f:
            keys = set(re.findall(r"^\| (?:`\[[A-Za-z<>]+\]`[^|]* )?\| `([A-Z][A-Za-z]+)` \|", f.read(), re.M))
            f.seek(0)
            keys |= set(re.findall(r"^\| `([A-Z][A-Za-z]+)` \|", f.read(), re.M))
        with open(os.path.join(TOP, "sample", "IniFile", "faults.ini")) as f:
            faults = set(re.findall(r"^([A-Za-z]+) =", f.read(), re.M))
        self.assertTrue({"Width", "Channels", "Address", "Device", "GenICam", "Stall"} <= keys, keys)
        self.assertEqual(faults, {"Width", "Height", "PixelBits", "FrameRate", "LostLine", "RepeatedLine",
                                  "Shift", "LevelStep", "TornFrame"})
        described = set(re.findall(r"^\.B (\w+)\n", page, re.M)) | set(re.findall(r"^\\fB(\w+)\\fP\t", page, re.M))
        self.assertEqual(sorted((keys | faults) - described), [], "keys without their paragraph")
        for section in ("[Board0]", "[Camera0]", "[Discovery]", "[Camera]", "[Faults]", "[Features]"):
            self.assertIn(section, page)

    def test_lintian(self):
        result = subprocess.run(["lintian", "--pedantic", DEB], capture_output=True, text=True)
        with open(os.path.join(TOP, "docs", "packaging.md")) as f:
            explained = f.read()
        tags = re.findall(r"^([EWIPX]): %s[^:]*: (\S+)" % NAME, result.stdout, re.M)
        errors = [tag for kind, tag in tags if kind == "E"]
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        unexplained = sorted({tag for kind, tag in tags if kind == "W" and "`%s`" % tag not in explained})
        self.assertEqual(unexplained, [], "lintian warnings that docs/packaging.md does not explain")

    def ten_images(self, root, board, settings):
        """A whole run of the unpacked program in a pseudo-terminal; returns its folder and transcript."""
        work = tempfile.mkdtemp(dir=self.top)
        program = os.path.join(self.usr, "bin", NAME)
        session = Session(program, env={"GRIXLIB2_ROOT": root, "LD_LIBRARY_PATH": None}, cwd=work)
        try:
            listing = session.expect("Input the board number.\n> ")
            number = re.search(r"^(\d+)\. %s \(ID: " % re.escape(board), listing, re.M)
            self.assertTrue(number, listing)
            session.send(number.group(1) + "\n")
            session.expect("Input the channel number.")
            session.send("1\n")
            session.expect("an empty line cancels.\n> ")
            session.send(settings + "\n")
            session.expect("Saved 10 images. Press any key to stop.\n", timeout=60)
            with open("/proc/%d/maps" % session.pid) as f:
                loaded = {line.split()[-1] for line in f if "libgrix" in line}
            self.assertEqual({os.path.dirname(p) for p in loaded}, {os.path.join(self.usr, "lib")}, loaded)
            session.send("q")
            session.expect("Press the enter-key to exit this program.\n")
            session.send("\n")
            self.assertEqual(session.wait_exit(), 0, session.text())
        finally:
            session.close()
        self.assertEqual(sorted(os.listdir(work)), ["overlap_%03d.bmp" % i for i in range(1, 11)])
        return work, session.text()

    def test_ten_images_on_the_virtual_board(self):
        # Each image whole, by its place in its run: a gap that a slow machine reports starts a new one.
        work, text = self.ten_images(os.path.join(self.usr, "share", NAME, "sample"), "VirtualGrabber", "default.ini")
        check_saved_images(self, work, text, 640, 480)

    @unittest.skipUnless(builds_cameras(), "a build without the camera kind")
    def test_ten_images_from_the_sample_camera(self):
        # The sample Boards.ini names Aravis's in-process fake camera in comments; nothing goes on a network.
        root = os.path.join(self.top, "camera-root")
        shutil.copytree(os.path.join(self.usr, "share", NAME, "sample"), root)
        path = os.path.join(root, "Boards.ini")
        with open(path) as f:
            text = re.sub(r"^; (\[Camera0\]|Device = Fake|Name = FakeCamera)$", r"\1", f.read(), flags=re.M)
        with open(path, "w") as f:
            f.write(text)
        work, text = self.ten_images(root, "FakeCamera", "camera.ini")
        # The fake's picture has no line stamps: heights and the lines neighbours share.
        check_saved_images(self, work, text, 1024, 768, check_rows=lambda image, rows: None)

if __name__ == "__main__":
    unittest.main()
