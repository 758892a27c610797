"""The images of a whole run, checked from the console transcript at any machine speed.

A machine that falls behind misses frames; the program then reports the gap and starts a new
run. Which "Saved" line follows which "Frames were skipped" line gives each image its place in
its run, and that place its height (the first image of a run has no lead-in) and the lines it
shares with the image before it. So a test accepts every reported gap and still checks every
image whole."""
import os
import re

from bmp_stamps import decode, stamps

OVERLAP = 430
SAVED = re.compile(r"Saved (overlap_\d{3}\.bmp) \(height: (-?\d+) lines\)\n")
SKIPPED = re.compile(r"Frames were skipped \((-?\d+) -> (-?\d+)\)\. Restart from this frame\.\n")
EVENT = re.compile(SAVED.pattern + "|" + SKIPPED.pattern)
# Any number of reported gaps, as a pattern.
GAP_LINES = r"(?:Frames were skipped \(-?\d+ -> -?\d+\)\. Restart from this frame\.\n)*"
_SAVE_OR_GAP = r"Saved overlap_\d{3}\.bmp \(height: \d+ lines\)|Frames were skipped \(-?\d+ -> -?\d+\)\. " \
               r"Restart from this frame\."
# Any mix of saves and reported gaps, as a pattern.
SAVES_AND_GAPS = r"(?:(?:" + _SAVE_OR_GAP + r")\n)*"
# The optional tail of the frame loop's output: any mix of saves, reported gaps and the line after ten.
LOOP_LINES = r"(?:(?:" + _SAVE_OR_GAP + r"|Saved 10 images\. Press any key to stop\.)\n)*"


def follows(before, after):
    """True when frame number after comes later than before in 32-bit wrap-around terms."""
    return 0 < (after - before) % (1 << 32) < (1 << 31)


class SavedImage:
    def __init__(self, name, lines, first_of_run, run_start):
        self.name = name
        self.lines = lines
        self.first_of_run = first_of_run
        # The frame number that began this image's run, when a reported gap tells it.
        self.run_start = run_start


def gaps(text):
    return [(int(a), int(b)) for a, b in SKIPPED.findall(text)]


def saved_images(text):
    """The saved images in transcript order, each with its place in its run."""
    images = []
    new_run = True
    run_start = None
    for match in EVENT.finditer(text):
        if match.group(1) is not None:
            images.append(SavedImage(match.group(1), int(match.group(2)), new_run, run_start))
            new_run = False
        else:
            before, after = int(match.group(3)), int(match.group(4))
            if not follows(before, after):
                raise AssertionError("a gap that goes back: %s" % match.group(0))
            new_run = True
            run_start = after
    return images


def check_saved_images(test, folder, text, width, height, count=10, first_frame_no=1, check_rows=None):
    """Checks every image the transcript reports saved in folder: its name in turn, the height its
    place in its run gives it, whole (every line stamped with the next scene line, or check_rows),
    and sharing its first 860 lines with the image before it in its run; count images in all unless
    count is None. Returns the images."""
    images = saved_images(text)
    names = [image.name for image in images]
    test.assertEqual(names, ["overlap_%03d.bmp" % n for n in range(1, len(names) + 1)], text)
    if count is not None:
        test.assertEqual(len(images), count, text)
    previous = None
    for image in images:
        lines = height + (OVERLAP if image.first_of_run else 2 * OVERLAP)
        test.assertEqual(image.lines, lines, "%s: the height of its place in the run" % image.name)
        decoded_width, decoded_height, rows = decode(os.path.join(folder, image.name))
        test.assertEqual((decoded_width, decoded_height), (width, lines), image.name)
        if check_rows is not None:
            check_rows(image, rows)
        else:
            found = stamps(rows)
            test.assertEqual(found, [(found[0] + i) % (1 << 32) for i in range(lines)],
                             "%s: the lines are not consecutive scene lines" % image.name)
            lead = 0 if image.first_of_run else OVERLAP
            test.assertEqual(found[lead] % height, 0,
                             "%s: the whole frame does not begin at row %d" % (image.name, lead))
            if image.first_of_run and image.run_start is not None:
                # After a gap, and after an image that was not saved because its frames may have been
                # written over, the run starts at the frame that the message names second.
                first_frame = (found[0] // height + first_frame_no) % (1 << 32)
                test.assertEqual(first_frame, image.run_start % (1 << 32),
                                 "%s: its run starts at frame %d, not at frame %d that the message names"
                                 % (image.name, first_frame, image.run_start))
        if not image.first_of_run:
            test.assertEqual(previous[-2 * OVERLAP:], rows[:2 * OVERLAP],
                             "%s: the first 860 lines are not the last of the image before" % image.name)
        previous = rows
    return images

