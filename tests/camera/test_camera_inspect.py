"""overlap-inspect on the images of Aravis's fake GigE Vision camera, an area camera: its frames
do not continue one another (each frame is the whole picture again, moved on), so every boundary
of a run long enough to tell is "not continuous", said once for the run, and nothing is a fault.
Runs inside the private network namespace of tests/camera/in_private_network, as the camera
suite does."""
import json
import os
import subprocess
import unittest

# The camera suite's module, not its names: its tests are not run again here.
import test_camera_e2e as camera  # noqa: I100 (it puts tests/e2e on the path)
from saved_runs import saved_images  # noqa: E402

INSPECT = os.environ.get("OC_INSPECT", "")


@unittest.skipUnless(camera.FAKE_CAMERA, "arv-fake-gv-camera-0.8 not found (Debian package aravis-tools)")
@unittest.skipUnless(camera.only_loopback(), "not inside a private network namespace whose only interface is loopback")
class CameraInspectTest(camera.CameraTest):
    def judge_ten_images(self, pixel_format):
        self.assertTrue(os.access(INSPECT, os.X_OK), "OC_INSPECT must name the built overlap-inspect")
        self.start_camera()
        text = self.run_to_ten_images(camera.features(pixel_format))
        runs = []
        for image in saved_images(text):
            if image.first_of_run:
                runs.append([])
            runs[-1].append(image.name)
        judged = subprocess.run([INSPECT, "--json", self.work], capture_output=True, text=True, timeout=120)
        table = subprocess.run([INSPECT, self.work], capture_output=True, text=True, timeout=120)
        data = json.loads(judged.stdout)
        verdicts = {os.path.basename(image["file"]): [b["verdict"] for b in image["boundaries"]]
                    for image in data["images"]}
        # A run of four frames or more tells; a busy machine's gaps may leave shorter ones.
        long_runs = [run for run in runs if len(run) >= 4]
        self.assertTrue(long_runs, text)
        for run in long_runs:
            for name in run:
                self.assertTrue(all(v == "not continuous" for v in verdicts[name]), (name, verdicts))
            said = [line for line in table.stdout.splitlines()
                    if line.startswith(os.path.join(self.work, run[0]) + " to ") and "does not continue" in line]
            self.assertEqual(len(said), 1, table.stdout)
        self.assertEqual([r["continuous"] for r in data["runs"]], [len(run) < 4 for run in runs], judged.stdout)
        if len(long_runs) == len(runs):
            self.assertEqual((judged.returncode, table.returncode), (0, 0), judged.stdout + judged.stderr)

    def test_mono8_run_is_not_continuous(self):
        self.judge_ten_images("Mono8")

    def test_rgb8_run_is_not_continuous(self):
        self.judge_ten_images("RGB8")

def load_tests(loader, tests, pattern):
    """This module's own tests only, not the camera suite's that its class inherits."""
    names = [name for name in vars(CameraInspectTest) if name.startswith("test_")]
    return unittest.TestSuite(CameraInspectTest(name) for name in sorted(names))


if __name__ == "__main__":
    unittest.main()
