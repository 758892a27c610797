"""Every failure the virtual board can be told to inject, and failed saves, end to end."""
import os
import re
import resource
import signal
import unittest

from e2e_support import EXIT_PROMPT, WAITING, ProgramTest
from saved_runs import GAP_LINES, gaps

CAMERA = "[Camera]\nWidth = 640\nHeight = 480\nFrameRate = 50\n"
INJECTED = 0x0401
OPERATION_CODES = {"GrixSetInfo": 0x04, "GrixGetInfo": 0x05, "GrixSetBufferAddress": 0x06, "GrixReflectParam": 0x07,
                   "GrixSetEvent": 0x08, "GrixGrabStart": 0x09, "GrixWaitEvent": 0x0A, "GrixGetFrameNo": 0x0B,
                   "GrixGetBufferAddress": 0x0C}

# Operation and call that fail, the message, and the images saved before the failure.
FAULT_ROWS = [
    ("GrixSetInfo", 1, "Failed to set the number of image buffers.\n", 0),
    ("GrixGetInfo", 1, "Failed to get image information.\n", 0),
    ("GrixGetInfo", 4, "Failed to get image information.\n", 0),
    ("GrixSetBufferAddress", 1, "Failed to register the user buffer.\n", 0),
    ("GrixSetBufferAddress", 5, "Failed to register the user buffer.\n", 0),
    ("GrixSetBufferAddress", 12, "Failed to register the user buffer.\n", 0),
    ("GrixReflectParam", 1, "Failed to reflect the settings.\n", 0),
    ("GrixSetEvent", 1, "Failed to set the frame end event.\n", 0),
    ("GrixGrabStart", 1, "Failed to start grab.\n", 0),
    ("GrixWaitEvent", 1, "Failed to wait for an image to be input.\n", 0),
    ("GrixWaitEvent", 4, "Failed to wait for an image to be input.\n", 2),
    ("GrixGetFrameNo", 1, "Failed to get frame information.\n", 0),
    # The third call is the check after the first image's copy: that image is not saved.
    ("GrixGetFrameNo", 3, "Failed to get frame information.\n", 0),
    ("GrixGetFrameNo", 4, "Failed to get frame information.\n", 1),
    ("GrixGetBufferAddress", 1, "Failed to get the buffer address.\n", 0),
    ("GrixGetBufferAddress", 5, "Failed to get the buffer address.\n", 3),
]

# Failures of the teardown's own calls are ignored; the run ends as a key press ends it.
TEARDOWN_ROWS = ["GrixGrabAbort", "GrixGrabStop", "GrixSetEvent@2", "GrixSetBufferAddress@13", "GrixClose",
                 "GrixGrabAbort,GrixGrabStop"]


class FaultTest(ProgramTest):
    def test_each_injected_failure(self):
        for operation, call, message, images in FAULT_ROWS:
            with self.subTest(fail="%s@%d" % (operation, call)):
                self.clean_work()
                session = self.start_acquisition(CAMERA + "[Faults]\nFail = %s@%d\n" % (operation, call))
                text = self.finish(session)
                block = ("--- Error Details ---\nChannel: 1\nGRIXERRORINFO.dwCommonErrorCode: 0x%04X\n"
                         "GRIXERRORINFO.dwBoardErrorCode : 0x%04X\nGRIXERRORINFO.dwExtendErrorCode: 0x%04X\n"
                         "---------------------\n" % (INJECTED, OPERATION_CODES[operation], call))
                self.assertTrue(text.endswith(message + block + EXIT_PROMPT), text)
                # Each gap that a slow machine reports costs one image.
                self.assertEqual(text.count("Saved overlap_") + len(gaps(text)), images, text)

    def test_fail_code_is_reported(self):
        session = self.start_acquisition(CAMERA + "[Faults]\nFail = GrixReflectParam\nFailCode = 0x1A\n")
        self.assertIn("Failed to reflect the settings.\n--- Error Details ---\nChannel: 1\n"
                      "GRIXERRORINFO.dwCommonErrorCode: 0x001A\n", self.finish(session))

    def test_failing_teardown_calls_are_harmless(self):
        for fail in TEARDOWN_ROWS:
            with self.subTest(fail=fail):
                self.clean_work()
                session = self.start_acquisition(CAMERA + "[Faults]\nFail = %s\n" % fail)
                session.expect("Saved overlap_002.bmp")
                session.send("\n")
                text = self.finish(session, key=None)
                self.assertNotIn("Error Details", text)


class FailedSaveTest(ProgramTest):
    ORIGINAL = b"an older overlap_001.bmp"

    def check_failed_save(self, session):
        session.expect(WAITING)
        text = self.finish(session)
        self.assertRegex(text, re.escape(WAITING) + GAP_LINES +
                         re.escape("Failed to save the overlapped image.\n" + EXIT_PROMPT) + r"\Z")
        self.assertEqual(sorted(os.listdir(self.work)), ["overlap_001.bmp"], "no partial or temporary file")
        with open(os.path.join(self.work, "overlap_001.bmp"), "rb") as f:
            self.assertEqual(f.read(), self.ORIGINAL)

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.work, "overlap_001.bmp"), "wb") as f:
            f.write(self.ORIGINAL)

    def test_file_size_limit_fails_the_save(self):
        def limit_file_size():
            # Files may not grow past 100 kB (ulimit -f 100). SIGXFSZ keeps the default action that a
            # shell leaves it (which ends the process): the writer must turn it into a failed save.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))

        session = self.start_acquisition(CAMERA, preexec=limit_file_size)
        session.expect(EXIT_PROMPT)
        self.assertEqual(session.modes(), session.initial_modes, "terminal modes restored")
        self.check_failed_save(session)

    def test_folder_not_writable(self):
        # Permission bits do not stop root: root runs the program as nobody.
        wrapper = self.run_as_nobody() if os.geteuid() == 0 else ()
        os.chmod(self.work, 0o555)
        try:
            session = self.start_acquisition(CAMERA, wrapper=wrapper)
            self.check_failed_save(session)
        finally:
            os.chmod(self.work, 0o755)


if __name__ == "__main__":
    unittest.main()
