"""Running overlap-inspect on images written into a temporary folder."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from bmp_fixtures import write_bmp

INSPECT = os.environ.get("OC_INSPECT", "")


class InspectTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(INSPECT, os.X_OK), "OC_INSPECT must name the built overlap-inspect")
        self.folder = tempfile.mkdtemp(prefix="oc-inspect-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write_images(self, images, first_number=1, bits=8, top_down=True):
        """Writes overlap_NNN.bmp files from lists of rows, each a little newer than the one before."""
        names = []
        for number, rows in enumerate(images, first_number):
            name = "overlap_%03d.bmp" % number
            write_bmp(self.path(name), rows, bits, top_down)
            names.append(name)
        self.stagger_times(names)
        return names

    def stagger_times(self, names, start=1_700_000_000):
        for index, name in enumerate(sorted(names)):
            os.utime(self.path(name), (start + index, start + index))

    def inspect(self, *args, cwd=None):
        done = subprocess.run([INSPECT] + list(args), capture_output=True, text=True, cwd=cwd or self.folder,
                              timeout=300)
        self.assertNotIn("runtime error", done.stderr)
        self.assertNotIn("AddressSanitizer", done.stderr)
        return done

    def inspect_json(self, *args, status=None):
        done = self.inspect("--json", *args)
        if status is not None:
            self.assertEqual(done.returncode, status, done.stdout + done.stderr)
        return done.returncode, json.loads(done.stdout) if done.stdout else None, done.stderr

    def boundaries(self, data):
        return [(image["file"], b) for image in data["images"] for b in image["boundaries"]]
