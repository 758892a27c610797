"""A second run in the same folder saves over the images of the first: each name then holds the new
image, and no old file is left behind once the program has exited."""
import os
import unittest

from e2e_support import ProgramTest
from saved_runs import check_saved_images

CAMERA = "[Camera]\nWidth = 64\nHeight = 480\nFrameRate = 40\n"
NAMES = ["overlap_%03d.bmp" % i for i in range(1, 11)]


class SavingOverImagesTest(ProgramTest):
    def test_old_images_replaced_and_removed_by_exit(self):
        for name in NAMES:
            with open(os.path.join(self.work, name), "wb") as f:
                f.write(b"an image of an earlier run" * 40000)
        session = self.start_acquisition(CAMERA)
        session.expect("Saved 10 images. Press any key to stop.\n", timeout=30)
        session.send("q")
        text = self.finish(session, pending="q")
        # The exit waits for the removals of the replaced files, so nothing hidden is left.
        self.assertEqual(sorted(os.listdir(self.work)), NAMES)
        check_saved_images(self, self.work, text, 64, 480)


if __name__ == "__main__":
    unittest.main()
