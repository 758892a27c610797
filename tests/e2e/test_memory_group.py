"""The program inside a real memory control group, a child of this process's own group made for each
test (v1 or v2, whichever the machine lets this process create) and removed after it: frames that
do not fit fail as a frame buffer's allocation, an overlapped image that does not fit fails with its
own message, frames that fit are saved, and clean file cache in the group counts as room. The
program is moved into the group before its exec; no run may be killed by the kernel.

Each limit is set at the settings prompt, above what the group holds then as the program sees it
(its usage less its clean file cache), since the sanitizers' own memory varies from build to build."""
import os
import subprocess
import time
import unittest

from e2e_support import EXIT_PROMPT, WAITING, ProgramTest

MIB = 1 << 20
# What the program keeps back from a group's room for its own needs.
MARGIN = 16 * MIB
FRAME_MESSAGE = "Failed to allocate a buffer.\n"
OVERLAP_MESSAGE = "Failed to allocate a buffer for the overlapped image.\n"
TEN_SAVED = "Saved 10 images. Press any key to stop.\n"


def camera(width, height, rate=20):
    return "[Camera]\nWidth = %d\nHeight = %d\nPixelBits = 8\nFrameRate = %d\n" % (width, height, rate)


def read(path):
    with open(path) as f:
        return f.read()


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def key_value(text, key):
    for line in text.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == key:
            return int(fields[1])
    return 0


def memory_hierarchy(v2):
    """(mount point, this process's group folder) of the hierarchy that holds the memory controller,
    or None."""
    mount = None
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields, after = line.split(" - ", 1)[0].split(), line.split(" - ", 1)[1].split()
            if (v2 and after[0] == "cgroup2") or (not v2 and after[0] == "cgroup" and "memory" in after[2].split(",")):
                mount = (fields[3], fields[4])
                break
    if mount is None:
        return None
    with open("/proc/self/cgroup") as f:
        for line in f:
            number, controllers, path = line.rstrip("\n").split(":", 2)
            if (v2 and number == "0" and not controllers) or (not v2 and "memory" in controllers.split(",")):
                root, point = mount
                if root != "/" and path.startswith(root):
                    path = path[len(root):]
                return point, (point + path).rstrip("/")
    return None


def group_base(v2):
    """(folder to make the test's group in, None), or (None, why there is none)."""
    name = "cgroup v2" if v2 else "cgroup v1"
    found = memory_hierarchy(v2)
    if found is None:
        return None, "no %s hierarchy with the memory controller" % name
    point, own = found
    if not v2:
        return own, None
    # A v2 group with processes cannot pass controllers on to its children: the test's group is made
    # beside this process's own group, where the controller that it has is enabled, or in the root.
    if own == point.rstrip("/"):
        base, enabled = own, os.path.join(own, "cgroup.subtree_control")
    else:
        base, enabled = os.path.dirname(own), os.path.join(own, "cgroup.controllers")
    if "memory" not in read(enabled).split():
        return None, "%s without the memory controller for %s" % (name, base)
    return base, None


class MemoryGroup:
    """One child memory control group: its limit, its usage, its file cache, the kills in it."""

    def __init__(self, folder, v2):
        self.folder = folder
        self.v2 = v2

    @classmethod
    def create(cls, name):
        """(group, None), or (None, why none can be made here)."""
        reasons = []
        for v2 in (True, False):
            try:
                base, reason = group_base(v2)
                if base is None:
                    reasons.append(reason)
                    continue
                folder = os.path.join(base, "%s-%d" % (name, os.getpid()))
                os.mkdir(folder)
            except OSError as error:
                reasons.append("cgroup %s: %s" % ("v2" if v2 else "v1", error))
                continue
            return cls(folder, v2), None
        return None, "; ".join(reasons)

    def file(self, v2_name, v1_name):
        return os.path.join(self.folder, v2_name if self.v2 else v1_name)

    def enter(self):
        """Moves the calling process into the group."""
        write(os.path.join(self.folder, "cgroup.procs"), str(os.getpid()))

    def set_limit(self, limit_bytes):
        write(self.file("memory.max", "memory.limit_in_bytes"), str(limit_bytes))

    def usage(self):
        return int(read(self.file("memory.current", "memory.usage_in_bytes")))

    def file_cache(self, listed):
        """The group's file cache on one list, "active" or "inactive" (its whole subtree's in v1)."""
        return key_value(read(self.file("memory.stat", "memory.stat")),
                         ("%s_file" if self.v2 else "total_%s_file") % listed)

    def clean_file_cache(self):
        stat = read(self.file("memory.stat", "memory.stat"))
        keys = ("active_file", "inactive_file", "file_dirty", "file_writeback")
        if not self.v2:
            keys = ("total_active_file", "total_inactive_file", "total_dirty", "total_writeback")
        active, inactive, dirty, writeback = (key_value(stat, key) for key in keys)
        return max(active + inactive - dirty - writeback, 0)

    def held(self):
        """What the group holds that the kernel cannot simply reclaim."""
        return self.usage() - self.clean_file_cache()

    def kills(self):
        return key_value(read(self.file("memory.events", "memory.oom_control")), "oom_kill")

    def remove(self):
        # The last process may still be on its way out of the group.
        deadline = time.monotonic() + 10
        while True:
            try:
                os.rmdir(self.folder)
                return
            except FileNotFoundError:
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)


class MemoryGroupTest(ProgramTest):
    def setUp(self):
        self.group, reason = MemoryGroup.create("oc-e2e-memory")
        if self.group is None:
            self.skipTest(reason)
        # Cleanups run after tearDown has closed the sessions, so that the group is empty by then.
        self.addCleanup(self.group.remove)
        super().setUp()

    def start_in_group(self, settings_text):
        """The program in the group, at the settings prompt with run.ini written."""
        self.settings("run.ini", settings_text)
        session = self.start(preexec=self.group.enter)
        self.choose_board_and_channel(session)
        self.kills_before = self.group.kills()
        return session

    def set_up(self, session, limit_bytes):
        """Sets the group's limit, answers run.ini and returns what the set-up printed, once it has
        either started the frame loop or given up."""
        self.group.set_limit(limit_bytes)
        since = session.mark()
        session.send("run.ini\n")
        deadline = time.monotonic() + 60
        while WAITING not in session.text()[since:] and EXIT_PROMPT not in session.text()[since:]:
            session.expect("\n", timeout=max(deadline - time.monotonic(), 0), since=session.mark())
        return session.text()[since:]

    def finish_refused(self, session, limit_bytes, message):
        text = self.set_up(session, limit_bytes)
        self.assertNotIn(WAITING, text)
        self.assertIn(message, text)
        self.assertNotIn(OVERLAP_MESSAGE if message == FRAME_MESSAGE else FRAME_MESSAGE, text)
        self.finish(session)
        self.assertEqual(self.group.kills(), self.kills_before, "the kernel killed a process in the group")

    def finish_saved(self, session, limit_bytes):
        self.assertIn(WAITING, self.set_up(session, limit_bytes))
        session.expect(TEN_SAVED, timeout=120)
        session.send("q")
        self.finish(session, pending="q")
        self.assertEqual(self.group.kills(), self.kills_before, "the kernel killed a process in the group")
        names = sorted(name for name in os.listdir(self.work) if name.endswith(".bmp"))
        self.assertEqual(names, ["overlap_%03d.bmp" % i for i in range(1, 11)])

    def test_frames_beyond_the_limit_fail_as_a_frame_buffer_and_frames_within_it_are_saved(self):
        # 64 MiB of room: twelve 16 MiB frames cannot fit, twelve 1 MiB frames and their images can.
        for width, height, fits in ((4096, 4096, False), (1024, 1024, True)):
            with self.subTest(frame="%d x %d" % (width, height)):
                session = self.start_in_group(camera(width, height))
                limit = self.group.held() + MARGIN + 64 * MIB
                if fits:
                    self.finish_saved(session, limit)
                else:
                    self.finish_refused(session, limit, FRAME_MESSAGE)
                for name in os.listdir(self.work):
                    os.remove(os.path.join(self.work, name))

    def test_an_overlapped_image_beyond_the_limit_fails_with_its_own_message(self):
        # Frames of 16 MiB and 430 lines make the overlapped image three frames: room for the twelve
        # frames and one and a half more lets every frame fit and leaves the image short of room,
        # either way by more than what the program takes besides its buffers.
        width, height = 39016, 430
        frame_bytes = width * height
        session = self.start_in_group(camera(width, height))
        limit = self.group.held() + MARGIN + 12 * frame_bytes + frame_bytes * 3 // 2
        self.finish_refused(session, limit, OVERLAP_MESSAGE)

    def test_clean_file_cache_in_the_group_counts_as_room(self):
        # Earlier writes in the group leave their file cache charged to it, written back and clean: on
        # the inactive list, or on the active list once it has been read again, three times here.
        for reads, listed in ((0, "inactive"), (3, "active")):
            with self.subTest(cache=listed):
                self.clean_work()
                cache_file = os.path.join(self.top, "cache.bin")
                try:
                    self.run_beside_file_cache(cache_file, reads, listed)
                finally:
                    # Its cache leaves the group with it.
                    if os.path.exists(cache_file):
                        os.remove(cache_file)

    def run_beside_file_cache(self, cache_file, reads, listed):
        session = self.start_in_group(camera(2048, 2048))
        subprocess.run(["dd", "if=/dev/zero", "of=" + cache_file, "bs=1M", "count=160", "conv=fsync", "status=none"],
                       preexec_fn=self.group.enter, check=True, timeout=120)
        for _ in range(reads):
            subprocess.run(["cat", cache_file], stdout=subprocess.DEVNULL, preexec_fn=self.group.enter, check=True,
                           timeout=120)
        cache = self.group.file_cache(listed)
        if cache < 120 * MIB:
            session.close()
            self.skipTest("the group's file cache is not on the %s list here (%d bytes)" % (listed, cache))
        # Room for 8 MiB beside the cache: the frames (54 MiB) fit only once the kernel reclaims it.
        self.finish_saved(session, self.group.usage() + 8 * MIB)

if __name__ == "__main__":
    unittest.main()
