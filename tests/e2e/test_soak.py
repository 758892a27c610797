"""A bounded run at a high frame rate with a gap injected every thousand frames."""
import time
import unittest

from e2e_support import EXIT_PROMPT, WAITING, ProgramTest
from saved_runs import check_saved_images, gaps

RATE = 1000
SECONDS = 30
GAP_EVERY = 1000


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class SoakTest(ProgramTest):
    def test_gaps_are_reported_and_memory_stays_flat(self):
        gap_after = list(range(GAP_EVERY, RATE * SECONDS, GAP_EVERY))
        faults = "Gaps = " + ",".join("%d:1" % frame for frame in gap_after)
        session = self.start_acquisition("[Camera]\nWidth = 64\nHeight = 430\nFrameRate = %d\n[Faults]\n%s\n"
                                         % (RATE, faults))
        session.expect(WAITING)
        started = time.monotonic()
        samples = []
        while time.monotonic() - started < SECONDS + 1:
            session._read(0.5)
            if time.monotonic() - started > 1:
                samples.append(resident_kib(session.pid))
        session.send("q")
        session.expect(EXIT_PROMPT + "q")
        session.send("\n")
        self.assertEqual(session.wait_exit(timeout=60), 0, session.text()[-3000:])

        text = session.text()
        jumps = gaps(text)
        # Each injected gap is reported: with its numbers, or inside a wider jump where the program
        # itself fell behind over it (how often is the machine's matter, not the program's).
        for frame in gap_after[:-1]:
            self.assertTrue(any(a <= frame and b >= frame + 2 for a, b in jumps), "gap after %d" % frame)
        exact = sum((frame, frame + 2) in jumps for frame in gap_after)
        check_saved_images(self, self.work, text, 64, 430)
        # No growth once running: the loop allocates nothing per frame.
        self.assertLess(max(samples) - min(samples), 8 * 1024, samples)
        print("\nsoak: %d gaps injected, %d reported (%d with the injected numbers); resident %d -> %d KiB"
              % (len(gap_after), len(jumps), exact, samples[0], samples[-1]))


if __name__ == "__main__":
    unittest.main()
