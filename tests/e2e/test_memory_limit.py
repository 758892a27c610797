"""Frames that do not fit in the memory the process can have: the set-up fails as the allocation of
the first frame buffer that does not fit, and the program ends through its teardown and exit wait.

The limit is a resource limit set on the running program at its board prompt (a limit set before
exec would also bound the sanitizers' own reservations), 64 MiB above what it uses then."""
import resource
import unittest

from e2e_support import BOARD_FOOTER, EXIT_PROMPT, WAITING, ProgramTest

MIB = 1 << 20
# Twelve 16 MiB frames and the overlapped image: about 211 MiB, on any machine.
SETTINGS = "[Camera]\nWidth = 4096\nHeight = 4096\nPixelBits = 8\nFrameRate = 10\n"


def status_bytes(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no %s in /proc/%d/status" % (key, pid))


class MemoryLimitTest(ProgramTest):
    def test_frames_beyond_a_resource_limit_fail_as_an_allocation(self):
        for name, limit, used_key in (("data", resource.RLIMIT_DATA, "VmData"),
                                      ("address space", resource.RLIMIT_AS, "VmSize")):
            with self.subTest(limit=name):
                self.settings("run.ini", SETTINGS)
                session = self.start()
                session.expect(BOARD_FOOTER + "> ")
                used = status_bytes(session.pid, used_key)
                resource.prlimit(session.pid, limit, (used + 64 * MIB, resource.RLIM_INFINITY))
                session.send("0\n1\n")
                session.expect("an empty line cancels.\n> ")
                session.send("run.ini\n")
                text = session.expect(EXIT_PROMPT)
                self.assertIn("Failed to allocate a buffer.\n", text)
                self.assertNotIn(WAITING, text)
                session.send("\n")
                self.assertEqual(session.wait_exit(), 0, session.text())


if __name__ == "__main__":
    unittest.main()
