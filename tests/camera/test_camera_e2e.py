"""The program in a pseudo-terminal against a GigE Vision camera that this project did not write:
Aravis's fake GigE Vision camera on loopback. The test runs inside a private network namespace
(tests/camera/in_private_network), where loopback is the only interface, so nothing leaves this
machine; each test starts its own camera there and stops it by its process id.

The fake's pictures: Mono8 is (x + y + frame id) mod 255; RGB8 is a colour wheel
whose hue falls along a row (green to yellow to red ...); Mono16 has its low byte 255 and its high byte rising by 1 a pixel."""
import colorsys
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from PIL import Image  # noqa: E402

from e2e_support import EXIT_PROMPT, ProgramTest  # noqa: E402
from saved_runs import check_saved_images, gaps as reported_gaps  # noqa: E402

FAKE_CAMERA = shutil.which("arv-fake-gv-camera-0.8")
GVCP_PORT = 3956
OVERLAP = 430
WIDTH = 97  # odd, so that a row is padded in the file
HEIGHT = 440
SAVED = re.compile(r"Saved (overlap_\d{3}\.bmp) \(height: (\d+) lines\)")
TEN_SAVED = "Saved 10 images. Press any key to stop.\n"
WAIT_FAILED = "Failed to wait for an image to be input.\n"


def uid_mapped(uid):
    """True when uid exists in this user namespace (a namespace made by an ordinary user maps only root)."""
    with open("/proc/self/uid_map") as f:
        for line in f:
            inside, _, count = (int(v) for v in line.split())
            if inside <= uid < inside + count:
                return True
    return False


def only_loopback():
    with open("/proc/self/net/dev") as f:
        names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    return names == ["lo"]


# Low rates: the library gives a frame back to the camera nine complete frames after it came, so a
# program stalled that long (a busy machine, ThreadSanitizer) copies a frame that is being rewritten.
def features(pixel_format="Mono8", rate=20, width=WIDTH, height=HEIGHT):
    return ("[Features]\n; the fake's sensor is 2048 x 2048\nWidth = %d\nHeight = %d\nPixelFormat = %s\n"
            "AcquisitionFrameRate = %d\n" % (width, height, pixel_format, rate))


def error_block(code, operation, extend):
    """The whole error details block, exactly: nothing of Aravis's may stand in it or after it."""
    return ("--- Error Details ---\nChannel: 1\nGRIXERRORINFO.dwCommonErrorCode: 0x%04X\n"
            "GRIXERRORINFO.dwBoardErrorCode : 0x%04X\nGRIXERRORINFO.dwExtendErrorCode: 0x%04X\n"
            "---------------------\n" % (code, operation, extend))


@unittest.skipUnless(FAKE_CAMERA, "arv-fake-gv-camera-0.8 not found (Debian package aravis-tools)")
@unittest.skipUnless(only_loopback(), "not inside a private network namespace whose only interface is loopback")
class CameraTest(ProgramTest):
    def setUp(self):
        super().setUp()
        self.write_root_file("Boards.ini", "[Camera0]\nAddress = 127.0.0.1\nName = FakeGV\n")

    def start_camera(self, lost_per_thousand=0):
        argv = ["timeout", "300", FAKE_CAMERA, "-i", "127.0.0.1"]
        if lost_per_thousand:
            argv += ["-r", str(lost_per_thousand)]
        # A session of its own, so that the camera and its time bound stop together.
        camera = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.stop_camera, camera)
        deadline = time.monotonic() + 10
        while not self.camera_listens():
            self.assertIsNone(camera.poll(), "the fake camera ended at start")
            self.assertLess(time.monotonic(), deadline, "the fake camera does not listen")
            time.sleep(0.02)
        return camera

    @staticmethod
    def camera_listens():
        with open("/proc/self/net/udp") as f:
            return any(":%04X " % GVCP_PORT in line for line in f)

    @staticmethod
    def stop_camera(camera):
        if camera.poll() is None:
            os.killpg(camera.pid, signal.SIGKILL)
        camera.wait()

    def stop_with_a_key(self, session):
        """Stops the frame loop with a key, which the program leaves at the start of the exit line."""
        session.send("q")
        session.expect(EXIT_PROMPT + "q", timeout=30)
        return self.finish(session)

    def run_to_ten_images(self, settings):
        session = self.start_acquisition(settings)
        session.expect(TEN_SAVED, timeout=60)
        return self.stop_with_a_key(session)

    def saved(self, text):
        return [(name, int(lines)) for name, lines in SAVED.findall(text)]

    def image(self, name):
        with Image.open(os.path.join(self.work, name)) as image:
            image.load()
            return image.mode, image.size, image.convert("RGB" if image.mode == "RGB" else "L")

    @staticmethod
    def frame_blocks(first_of_run):
        """(first row, rows, first line in its frame, frame offset) of each block of an image."""
        if first_of_run:  # no lead-in
            return [(0, HEIGHT, 0, 0), (HEIGHT, OVERLAP, 0, 1)]
        return [(0, OVERLAP, HEIGHT - OVERLAP, -1), (OVERLAP, HEIGHT, 0, 0), (OVERLAP + HEIGHT, OVERLAP, 0, 1)]

    def assert_mono8_pattern(self, image, rows):
        """Every block of the image is the camera's picture of consecutive frames, in order."""
        blocks = self.frame_blocks(image.first_of_run)
        whole = [b for b in blocks if b[3] == 0][0]
        frame_id = rows[whole[0]][0] % 255  # x = 0, y = 0 of the whole frame
        for first_row, count, first_line, offset in blocks:
            for r in range(count):
                y = first_line + r
                expected = bytes((x + y + frame_id + offset) % 255 for x in range(WIDTH))
                if rows[first_row + r] != expected:
                    self.fail("%s: row %d is not line %d of frame %+d of the run" % (image.name, first_row + r, y,
                                                                                      offset))

    def check_ten_images(self, text):
        """Each image by its place in its run (a reported gap starts a new one) and whole."""
        check_saved_images(self, self.work, text, WIDTH, HEIGHT, check_rows=self.assert_mono8_pattern)

    def test_ten_images_of_the_cameras_pattern(self):
        self.start_camera()
        self.check_ten_images(self.run_to_ten_images(features()))

    def test_rgb8_has_red_and_blue_in_their_places(self):
        self.start_camera()
        text = self.run_to_ten_images(features("RGB8"))
        name, lines = self.saved(text)[-1]
        mode, size, image = self.image(name)
        self.assertEqual((mode, size), ("RGB", (WIDTH, lines)))
        for y in (0, OVERLAP, lines - 1):
            hues = [colorsys.rgb_to_hsv(*(c / 255 for c in image.getpixel((x, y))))[0] for x in range(WIDTH)]
            # Red and blue swapped would turn the colour wheel the other way.
            falling = sum(0 < (a - b) % 1 < 0.1 for a, b in zip(hues, hues[1:]))
            rising = sum(0 < (b - a) % 1 < 0.1 for a, b in zip(hues, hues[1:]))
            self.assertGreater(falling, max(WIDTH // 2, 5 * rising),
                               "%s row %d: the hue falls along the row (%d falling, %d rising steps)"
                               % (name, y, falling, rising))

    def test_mono16_is_saved_from_its_most_significant_bits(self):
        self.start_camera()
        text = self.run_to_ten_images(features("Mono16"))
        name, lines = self.saved(text)[-1]
        mode, size, image = self.image(name)
        self.assertEqual(size, (WIDTH, lines))
        pixels = image.tobytes()
        for y in (0, OVERLAP, lines - 1):
            row = pixels[y * WIDTH:(y + 1) * WIDTH]
            steps = {(row[x + 1] - row[x]) % 256 for x in range(WIDTH - 1)}
            self.assertEqual(steps, {1}, "%s row %d: the high byte rises by 1 a pixel (the low byte is 255)" % (name, y))

    @unittest.skipUnless(os.geteuid() == 0 and uid_mapped(65534) and shutil.which("setpriv"),
                         "needs root (and user 65534) to run the program as an ordinary user")
    def test_ordinary_user_streams_over_a_plain_socket(self):
        # Without CAP_NET_RAW there is no packet socket: the stream comes over a UDP socket.
        self.settings("run.ini", features(rate=25))
        wrapper = self.run_as_nobody()
        self.start_camera()
        session = self.start(wrapper=wrapper)
        self.choose_board_and_channel(session)
        session.send("run.ini\n")
        session.expect(TEN_SAVED, timeout=60)
        self.check_ten_images(self.stop_with_a_key(session))

    def test_lost_packets_are_gaps_and_no_image_spans_a_lost_frame(self):
        # 2 % of the packets lost: about half of the frames of 31 packets arrive whole.
        self.start_camera(lost_per_thousand=20)
        text = self.run_to_ten_images(features(rate=50))
        gaps = reported_gaps(text)
        self.assertTrue(gaps, "lost frames are reported as gaps")
        # Every report goes forward; an image not saved because a burst may have written over its
        # frames is reported with the next frame, so only the lost frames' reports skip a number.
        for before, after in gaps:
            self.assertGreater(after, before, "a gap goes forward")
        self.assertTrue(any(after > before + 1 for before, after in gaps),
                        "a lost frame's gap skips at least one frame number: %s" % gaps)
        self.check_ten_images(text)

    def test_camera_stopped_in_the_frame_loop(self):
        camera = self.start_camera()
        session = self.start_acquisition(features())
        session.expect("Saved overlap_002.bmp", timeout=30)
        self.stop_camera(camera)
        killed = time.monotonic()
        session.expect(WAIT_FAILED, timeout=30)
        failed = time.monotonic()
        session.expect(EXIT_PROMPT, timeout=30)
        prompted = time.monotonic()
        text = self.finish(session)
        # Said as a camera that does not answer, not as the wait's time-out, with nothing from Aravis
        # in between; then the teardown asks nothing of the gone camera. Aravis alone would give up
        # on it only after its requests' time-outs, about 13 s after it went.
        self.assertEqual(text[text.index(WAIT_FAILED):], WAIT_FAILED + error_block(0x0503, 0x0A, 0) + EXIT_PROMPT)
        print("\ncamera gone: failure %.2f s after the kill, exit prompt %.2f s after the failure"
              % (failed - killed, prompted - failed), file=sys.stderr)
        self.assertLess(prompted - killed, 8.0, "the teardown waited on the gone camera")

    def test_camera_open_in_another_program(self):
        self.start_camera()
        first = self.start_acquisition(features(rate=10))
        first.expect("Saved overlap_001.bmp", timeout=30)
        second = self.start()
        self.choose_board_and_channel(second)
        second.send("run.ini\n")
        second.expect("Failed to open Grix.\n", timeout=30)
        text = self.finish(second)
        self.assertEqual(text[text.index("Failed to open Grix."):],
                         "Failed to open Grix.\n" + error_block(0x0502, 0x02, 0) + EXIT_PROMPT)
        self.stop_with_a_key(first)

    def test_discovery_lists_the_camera_found(self):
        # Only ever inside this namespace: discovery broadcasts on every interface there is.
        self.write_root_file("Boards.ini", "[Board0]\nName = VirtualGrabber\nId = 0\nChannels = 1\n"
                                           "[Discovery]\nGenICam = 1\n")
        self.start_camera()
        self.settings("run.ini", features(rate=20))
        session = self.start()
        self.choose_board_and_channel(session, board=1)
        session.send("run.ini\n")
        session.expect("Saved overlap_001.bmp", timeout=30)
        text = self.stop_with_a_key(session)
        # The fake's model is Fake and its serial GV01: an entry found is named by the two.
        self.assertIn("Fake-GV01", text[:text.index("Input the board number.")])

    def test_address_where_nothing_answers(self):
        self.write_root_file("Boards.ini", "[Camera0]\nAddress = 127.0.0.2\n")
        session = self.start_acquisition(features())
        session.expect("Failed to open Grix.\n", timeout=30)
        text = self.finish(session)
        self.assertEqual(text[text.index("Failed to open Grix."):],
                         "Failed to open Grix.\n" + error_block(0x0501, 0x02, 0) + EXIT_PROMPT)

if __name__ == "__main__":
    unittest.main()
