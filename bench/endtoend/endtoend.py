#!/usr/bin/python3
"""Whole runs of the program on the virtual board, driven at its console through a
pseudo-terminal, written as one JSON record for bench/ratios.py:

- search: the highest frame rate at which a run of ten 2048 x 2048 Mono8 images into /dev/shm
  reports no gap in its median run, against the limit 1 / (compose + save time) that
  bench_compose_save measures: several trials at each rate of a grid around the limit, and the
  rate at which the chance of a gap-free run, fitted as a logistic curve, falls through one half,
  with its spread;
- follow: 64 x 430 frames at 5000 frames per second, five runs of five seconds after the tenth
  image, with the CPU time of the program's main thread and of the board's frame generator thread;
  during each run a bare condition-variable consumer of the same frames (bench_frame_consumer)
  runs at the same time, its main thread's CPU time read at the same moments, for the main
  thread's CPU time per frame against that floor under the same load, and its own gaps beside
  the program's;
- memory: the peak resident memory (VmHWM) of a 4096 x 4096 Mono8 run, read at the exit prompt,
  against twelve frames and the overlapped-image buffer;
- startup: the time from exec to the first "> " prompt (the board list);
- setup: the time from the settings file reply to "Waiting for image input...", at 8192 x 4096
  x 24 bits and 2048 x 2048 x 8 bits, against the time the kernel needs to hand out the same
  memory pre-faulted (anonymous mappings, MADV_HUGEPAGE, MADV_POPULATE_WRITE), measured here before
  and after each of the program's trials: the median of the trials' ratios to the faster of the two.

The search's limit is measured again between its trials (bench_compose_save), so that the rate
and the limit it is compared with see the same load on a shared machine."""
import argparse
import json
import math
import os
import pty
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from ptyrun import Session  # noqa: E402
import ratios  # noqa: E402

OVERLAP_LINES = 430
FRAME_BUFFER_COUNT = 12
BOARD_PROMPT = "-----------------------\nInput the board number.\n> "
CHANNEL_PROMPT = "Input the channel number."
FILE_PROMPT = "an empty line cancels.\n> "
WAITING = "Waiting for image input... (Press any key to stop.)\n"
TEN_SAVED = "Saved 10 images. Press any key to stop.\n"
GAP = "Frames were skipped"
EXIT_PROMPT = "Press the enter-key to exit this program.\n"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
MADV_POPULATE_WRITE = 23  # Linux 5.14


def camera(width, height, rate, bits=8):
    return "[Camera]\nWidth = %d\nHeight = %d\nPixelBits = %d\nFrameRate = %.3f\n" % (width, height, bits, rate)


class Place:
    """A GRIXLIB2_ROOT folder (default board: no Boards.ini) and a RAM folder for the images."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="oc-bench-root-")
        os.makedirs(os.path.join(self.root, "IniFile"))
        self.work = tempfile.mkdtemp(prefix="oc-bench-images-", dir="/dev/shm")

    def settings(self, text):
        with open(os.path.join(self.root, "IniFile", "run.ini"), "w") as f:
            f.write(text)

    def clear_images(self):
        for name in os.listdir(self.work):
            os.remove(os.path.join(self.work, name))

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)


def drain(session, seconds):
    """Keeps reading the program's output for the given time, so that it never blocks on it."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        ready, _, _ = select.select([session.fd], [], [], left)
        if ready:
            try:
                data = os.read(session.fd, 65536)
            except OSError:
                data = b""
            if not data:
                return
            session.output += data


def thread_cpu_seconds(pid):
    """{tid: (name, user + system CPU seconds)} from /proc/<pid>/task/*/stat."""
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        # Fields 14 and 15 of the line (utime, stime); fields[0] is field 3.
        threads[int(tid)] = (name, (int(fields[11]) + int(fields[12])) / CLOCK_TICKS)
    return threads


def status_bytes(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return None


def answer_board_and_channel(session):
    """Board 0, channel 1, up to the settings file prompt."""
    session.expect(BOARD_PROMPT)
    session.send("0\n")
    session.expect(CHANNEL_PROMPT)
    session.send("1\n")
    session.expect(FILE_PROMPT)


def run_program(program, place, settings_text, after_ten, ten_timeout=30.0):
    """One run up to ten images; after_ten(session) runs then, before the key that ends the loop.
    Returns (transcript, value of after_ten, peak resident bytes at the exit prompt)."""
    place.settings(settings_text)
    session = Session(program, env={"GRIXLIB2_ROOT": place.root}, cwd=place.work)
    try:
        answer_board_and_channel(session)
        session.send("run.ini\n")
        session.expect(WAITING)
        session.expect(TEN_SAVED, timeout=ten_timeout)
        value = after_ten(session)
        # Not Enter: a key that stays pending would end the exit wait before the memory is read.
        session.send("q")
        session.expect(EXIT_PROMPT)
        peak = status_bytes(session.pid, "VmHWM")
        session.send("\n")
        status = session.wait_exit()
        if status != 0:
            raise AssertionError("exit status %d" % status)
        return session.text(), value, peak
    finally:
        session.close()
        place.clear_images()


def error_text(error):
    text = str(error)
    return text if len(text) < 400 else text[:200] + " ... " + text[-200:]


def gap_lines(text, limit=5):
    return [line for line in text.split("\n") if line.startswith(GAP)][:limit]


def gaps_at(program, place, fps, linger_seconds):
    text, _, _ = run_program(program, place, camera(2048, 2048, fps), lambda s: drain(s, linger_seconds))
    return text.count(GAP), gap_lines(text)


class Limit:
    """Samples of the compose-and-save time, taken between the search's runs."""

    def __init__(self, binary):
        self.binary = binary
        self.seconds = []

    def quartile(self, around=None, reach=None):
        """The lower quartile of the samples: what composing and saving costs when the machine
        lets it run, without the samples that other processes on a shared machine slowed down,
        and without hanging on one lucky sample. With around and reach, of the samples at most
        reach places from sample number around only."""
        window = self.seconds if around is None else self.seconds[max(0, around - reach):around + reach + 1]
        ordered = sorted(window)
        return ordered[len(ordered) // 4]

    def sample(self):
        if not self.binary:
            return
        out = subprocess.run([self.binary, "--benchmark_filter=BM_ComposeAndSave", "--benchmark_format=json",
                              "--benchmark_repetitions=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True, check=False, timeout=120).stdout
        try:
            document, _ = json.JSONDecoder().raw_decode(out[out.index("{"):])
        except ValueError:
            return
        for record in document.get("benchmarks", []):
            if record.get("run_type", "iteration") == "iteration" and not record.get("error_occurred"):
                self.seconds.append(record["real_time"] * ratios.TIME_UNIT_SECONDS[record.get("time_unit", "ns")])


def logistic_fit(points):
    """The maximum-likelihood logistic curve P(gap-free) = 1 / (1 + exp(-(a + b (f - 1)))) through
    (fraction f, gap-free) points, as (a, b); None where the runs do not pin a falling curve: none
    with a gap or none without, or the gap-free ones all below the others, where the likelihood
    has no maximum. Newton's method, halving a step that would lower the likelihood."""
    xs = [f - 1.0 for f, _ in points]
    ys = [1.0 if free else 0.0 for _, free in points]
    free_xs = [x for x, y in zip(xs, ys) if y]
    gap_xs = [x for x, y in zip(xs, ys) if not y]
    if not free_xs or not gap_xs or max(free_xs) <= min(gap_xs):
        return None

    def log_likelihood(a, b):
        total = 0.0
        for x, y in zip(xs, ys):
            z = a + b * x
            # log(1 + e^z), without overflow
            softplus = z + math.log1p(math.exp(-z)) if z > 0 else math.log1p(math.exp(z))
            total += y * z - softplus
        return total

    a, b = 0.0, 0.0
    current = log_likelihood(a, b)
    for _ in range(200):
        ga = gb = haa = hab = hbb = 0.0
        for x, y in zip(xs, ys):
            p = 1.0 / (1.0 + math.exp(-(a + b * x))) if a + b * x > -700 else 0.0
            w = p * (1.0 - p)
            ga += y - p
            gb += (y - p) * x
            haa += w
            hab += w * x
            hbb += w * x * x
        det = haa * hbb - hab * hab
        if det <= 0:
            return None
        da = (hbb * ga - hab * gb) / det
        db = (haa * gb - hab * ga) / det
        step = 1.0
        while step > 1e-6:
            trial = log_likelihood(a + step * da, b + step * db)
            if trial >= current:
                break
            step /= 2
        a, b = a + step * da, b + step * db
        current = log_likelihood(a, b)
        if abs(step * da) + abs(step * db) < 1e-10:
            break
    return (a, b) if b < 0 else None


def logistic_crossing(fit, level, first, last):
    """The fraction at which the fitted chance falls through level, kept within the grid."""
    a, b = fit
    fraction = 1.0 + (math.log(level / (1.0 - level)) - a) / b
    return min(max(fraction, first), last)


def decreasing_fit(values, weights):
    """The non-increasing sequence nearest to values in weighted least squares (pooling adjacent
    violators): the chance of a gap-free run can only fall as the rate rises."""
    blocks = []  # [mean, weight, count]
    for value, weight in zip(values, weights):
        blocks.append([value, weight, 1])
        while len(blocks) > 1 and blocks[-2][0] < blocks[-1][0]:
            mean, weight_b, count = blocks.pop()
            a = blocks[-1]
            a[0] = (a[0] * a[1] + mean * weight_b) / (a[1] + weight_b)
            a[1] += weight_b
            a[2] += count
    fitted = []
    for mean, _, count in blocks:
        fitted += [mean] * count
    return fitted


def crossing(fractions, fitted, level):
    """The rate (fraction of the limit) at which the fitted chance falls through level, by linear
    interpolation; the grid's ends where it lies outside."""
    if fitted[0] < level:
        return fractions[0]
    for i in range(1, len(fitted)):
        if fitted[i] < level:
            lo, hi = fitted[i - 1], fitted[i]
            return fractions[i - 1] + (lo - level) / (lo - hi) * (fractions[i] - fractions[i - 1])
    return fractions[-1]


def scan_rates(program, place, limit, first_fps, trials, start, stop, step, linger_seconds):
    """Runs at a grid of rates around the limit, several trials each in a shuffled order, so that
    a change of load meets every rate alike. A single dropped frame decides one run, so the figure
    is the rate at which the median run is gap-free: where the chance of a gap-free run, fitted
    to every run as a logistic curve falling with the rate, crosses one half; its spread is where
    it crosses 0.8 and 0.2. The fit weighs every run, where reading the crossing off the shares of
    the few rates around it left a search's figure about twice as uncertain (resampling the runs
    of one search). Where no logistic curve fits, the shares fitted as falling with the rate
    (pooling adjacent violators) give the crossings."""
    for _ in range(3):
        limit.sample()
    count = int(round((stop - start) / step)) + 1
    fractions = [start + i * step for i in range(count)]
    outcomes = {f: [] for f in fractions}
    # Each run with the number of the limit sample taken just before it.
    runs = []
    errors = []
    grids = []
    for trial in range(trials):
        # Each pass over the grid centres it on the latest samples, so that the grid follows a
        # change of load rather than leaving the crossing outside it.
        grid_fps = 1.0 / limit.quartile(len(limit.seconds) - 1, LIMIT_REACH_SAMPLES) if limit.seconds else first_fps
        grids.append(grid_fps)
        order = list(fractions)
        random.Random(trial).shuffle(order)
        for fraction in order:
            limit.sample()
            try:
                gaps, lines = gaps_at(program, place, fraction * grid_fps, linger_seconds)
            except AssertionError as error:
                gaps = None
                errors.append(error_text(error))
            outcomes[fraction].append(gaps)
            runs.append({"fps": fraction * grid_fps, "sample": len(limit.seconds) - 1, "gaps": gaps})
    return search_result(fractions, outcomes, runs, trials, grids, limit, errors)


# A run's rate is taken as a fraction of the limit sampled around it, over this many samples on
# either side (about half a minute each way): where the load of a shared machine changes during
# the search, the limit of the whole search would leave the runs of the slow stretch measured
# against the fast one (one search measured 0.75 so). With the load steady it gives the same
# figure within a few thousandths.
LIMIT_REACH_SAMPLES = 7


def search_result(fractions, outcomes, runs, trials, grids, limit, errors):
    """The figure and its spread from the outcomes (gaps per run, None for a failed run) by grid
    rate, and the same runs in their order with their rates and limit samples; grids: the rate
    that each pass over the grid was centred on."""
    free = [sum(1 for g in outcomes[f] if g == 0) / len(outcomes[f]) for f in fractions]
    pooled = decreasing_fit(free, [len(outcomes[f]) for f in fractions])
    whole_limit_fps = 1.0 / limit.quartile() if limit.seconds else statistics.median(grids)
    for run in runs:
        local = limit.quartile(run["sample"], LIMIT_REACH_SAMPLES) if limit.seconds and run["sample"] >= 0 else None
        run["fraction"] = run["fps"] * local if local else run["fps"] / whole_limit_fps
    local_limits = sorted(run["fps"] / run["fraction"] for run in runs)
    limit_fps = local_limits[len(local_limits) // 2]
    # A failed run counts as one with a gap, as in the shares.
    fit = logistic_fit([(run["fraction"], run["gaps"] == 0) for run in runs])
    if fit is not None:
        # Within the rates that were run: beyond them the curve is a guess.
        lowest = min(run["fraction"] for run in runs)
        highest = max(run["fraction"] for run in runs)

        def cross(level):
            return logistic_crossing(fit, level, lowest, highest)
    else:
        # The grid's rates as fractions of the limit, with the grids' and the limits' medians.
        scale = statistics.median(grids) / limit_fps

        def cross(level):
            return crossing(fractions, pooled, level) * scale
    result = {"trials": trials, "gridFps": statistics.median(grids), "gridsFps": grids, "limitFps": limit_fps,
              "limitSamplesSeconds": limit.seconds,
              "fit": "logistic" if fit is not None else "pooled shares",
              "limitReachSamples": LIMIT_REACH_SAMPLES,
              "rates": [{"fraction": f, "gaps": outcomes[f], "gapFree": p, "pooled": q}
                        for f, p, q in zip(fractions, free, pooled)],
              "runs": runs,
              "medianFraction": cross(0.5),
              "spreadFractions": [cross(0.8), cross(0.2)],
              "errors": errors[:3]}
    result["highestGapFreeFps"] = result["medianFraction"] * limit_fps
    return result


# The floor's own process: maps and pre-faults the sizes it is given once it is told to go, and
# prints the seconds that took.
PREFAULT = """
import mmap, sys, time
sizes = [int(size) for size in sys.argv[1:]]
print("ready", flush=True)
sys.stdin.readline()
start = time.monotonic()
maps = []
for size in sizes:
    pages = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    maps.append(pages)
    pages.madvise(mmap.MADV_HUGEPAGE)
    pages.madvise(%d)
print(time.monotonic() - start, flush=True)
""" % MADV_POPULATE_WRITE


def kernel_prefault_seconds(sizes):
    """The kernel handing out this memory backed and zeroed, in the cheapest way it offers, to a process
    started for it that waits to be told to go, as the program waits for the settings file reply: on this
    virtual machine a process that wakes from a wait to touch a large amount of memory is often much
    slower than one that was running already (a 1.2 GB pre-fault: 110-310 ms against 110-170 ms), and
    the program's set-up cannot start otherwise."""
    child = subprocess.Popen([sys.executable, "-c", PREFAULT] + [str(size) for size in sizes],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if child.stdout.readline() != "ready\n":
            raise AssertionError("pre-fault floor failed: %s" % child.stderr.read().strip()[-300:])
        child.stdin.write("go\n")
        child.stdin.flush()
        seconds = child.stdout.readline()
        if child.wait(timeout=60.0) != 0 or not seconds:
            raise AssertionError("pre-fault floor failed: %s" % child.stderr.read().strip()[-300:])
        return float(seconds)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        for stream in (child.stdin, child.stdout, child.stderr):
            stream.close()


def setup_seconds(program, place):
    """One set-up: its seconds, when the settings file reply went out and when the program had ended."""
    session = Session(program, env={"GRIXLIB2_ROOT": place.root}, cwd=place.work)
    try:
        answer_board_and_channel(session)
        start = time.monotonic()
        session.send("run.ini\n")
        session.expect(WAITING, timeout=60.0)
        seconds = time.monotonic() - start
        session.send("q")
        session.expect(EXIT_PROMPT, timeout=60.0)
        session.send("\n")
        status = session.wait_exit(timeout=60.0)
        if status != 0:
            raise AssertionError("exit status %d" % status)
        return seconds, start, time.monotonic()
    finally:
        session.close()
        place.clear_images()


def setup_times(program, place, width, height, bits, trials):
    """Each set-up of the program between two turns of the kernel handing out the same memory, and
    measured against the faster of the two: a swing of the host's memory speed that lasts longer than
    a turn reaches both sides alike, one that hits a single kernel turn cannot make the floor look
    slow. Each side starts as long after the other let go of the memory as the set-up does after
    the kernel's turn (the program's start and its prompts): this virtual machine reports free memory
    to its host, which may take it back, and memory taken back costs several times more at its first
    touch. A set-up and a kernel turn first, not counted, so that neither meets memory the machine
    has not used for a while."""
    place.settings(camera(width, height, 2.0, bits))
    line_bytes = width * ((bits + 7) // 8)
    sizes = [line_bytes * height] * FRAME_BUFFER_COUNT + [line_bytes * (height + 2 * OVERLAP_LINES)]
    setup_seconds(program, place)
    before = kernel_prefault_seconds(sizes)
    kernel_end = time.monotonic()
    setup_s, kernel_s, per_trial = [], [], []
    for _ in range(trials):
        program_s, start, end = setup_seconds(program, place)
        time.sleep(max(0.0, end + (start - kernel_end) - time.monotonic()))
        after = kernel_prefault_seconds(sizes)
        kernel_end = time.monotonic()
        floor = min(before, after)
        setup_s.append(program_s)
        kernel_s.append(floor)
        per_trial.append(program_s / floor)
        before = after
    return {"width": width, "height": height, "pixelBits": bits, "seconds": setup_s, "kernelSeconds": kernel_s,
            "ratios": per_trial, "medianSeconds": statistics.median(setup_s),
            "kernelMedianSeconds": statistics.median(kernel_s), "medianRatio": statistics.median(per_trial)}


def setup(program, place, trials):
    try:
        return {"cases": [setup_times(program, place, 8192, 4096, 24, trials),
                          setup_times(program, place, 2048, 2048, 8, trials)]}
    except AssertionError as error:
        return {"error": error_text(error)}


def thread_run_seconds(pid, tid):
    """A thread's CPU time in the scheduler's own nanosecond accounting (/proc/<pid>/task/<tid>/schedstat),
    finer than the clock ticks of its stat line."""
    with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
        return int(f.read().split()[0]) / 1e9


class Floor:
    """The bare condition-variable consumer of the same frames (bench_frame_consumer), run at the same
    time as one of the program's runs, so that both see the same load of a shared machine."""

    def __init__(self, binary, rate, seconds):
        self.rate = rate
        self.process = subprocess.Popen([binary, "%g" % rate, "64", "430", "%g" % seconds],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def main_run_seconds(self):
        return thread_run_seconds(self.process.pid, self.process.pid)

    def result(self, run_seconds, elapsed):
        out, err = self.process.communicate(timeout=30)
        if self.process.returncode != 0:
            raise AssertionError("the floor ended with %d: %s" % (self.process.returncode, err.strip()[:200]))
        result = json.loads(out)
        result.update({"seconds": elapsed, "mainRunSeconds": run_seconds,
                       "usPerFrame": 1e6 * run_seconds / (elapsed * self.rate)})
        return result

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


# How long the floor runs before its main thread's CPU time is first read, as the program's runs
# measure from the tenth image on rather than from their start.
FLOOR_SETTLE_SECONDS = 0.5


def follow_program(program, floor_binary, place, rate, seconds):
    """One run of the program following 64 x 430 frames at rate: the CPU time of its threads over
    the given time after the tenth image and the gaps it reported then; with the floor's binary, the
    floor runs over the same time, its main thread's CPU time read at the same moments."""
    def measure(session):
        floor = Floor(floor_binary, rate, FLOOR_SETTLE_SECONDS + seconds + 0.5) if floor_binary else None
        try:
            if floor:
                drain(session, FLOOR_SETTLE_SECONDS)
            gaps_before = session.text().count(GAP)
            started = time.monotonic()
            before = thread_cpu_seconds(session.pid)
            main_before = thread_run_seconds(session.pid, session.pid)
            floor_before = floor.main_run_seconds() if floor else 0.0
            drain(session, seconds)
            main_after = thread_run_seconds(session.pid, session.pid)
            floor_after = floor.main_run_seconds() if floor else 0.0
            after = thread_cpu_seconds(session.pid)
            elapsed = time.monotonic() - started
            floor_result = floor.result(floor_after - floor_before, elapsed) if floor else None
        finally:
            if floor:
                floor.stop()
        used = {tid: (name, cpu - before.get(tid, (name, 0.0))[1]) for tid, (name, cpu) in after.items()}
        main_name, main_cpu = used.pop(session.pid)
        # A thread named apart from the main one is the generator; failing that, the busiest other one.
        others = sorted(used.items(), key=lambda item: (item[1][0] == main_name, -item[1][1]))
        generator_tid, (generator_name, generator_cpu) = others[0] if others else (None, (None, 0.0))
        return {
            "seconds": elapsed,
            "gapsBeforeTenth": gaps_before,
            "gapsAfterTenth": session.text().count(GAP) - gaps_before,
            "gapLines": gap_lines(session.text()),
            "mainCpuSeconds": main_cpu,
            "mainRunSeconds": main_after - main_before,
            "generatorCpuSeconds": generator_cpu,
            "processCpuSeconds": main_cpu + sum(cpu for _, (_, cpu) in used.items()),
            "threads": [{"tid": tid, "name": name, "cpuSeconds": cpu} for tid, (name, cpu) in
                        [(session.pid, (main_name, main_cpu))] + others],
            "generatorHasOwnName": generator_name is not None and generator_name != main_name,
            "generatorTid": generator_tid,
            "floor": floor_result,
        }
    _, result, _ = run_program(program, place, camera(64, 430, rate), measure)
    result["usPerFrame"] = 1e6 * result["mainRunSeconds"] / (result["seconds"] * rate)
    return result


def follow(program, floor_binary, place, seconds, pairs, rate=5000):
    """Runs of the program following 64 x 430 frames at 5000 fps, each with a run of the bare consumer
    at the same time where its binary is given: the gaps of all the program's runs, and the median of
    the pairs' ratios of main-thread CPU time per frame."""
    programs = []
    try:
        for _ in range(pairs):
            programs.append(follow_program(program, floor_binary, place, rate, seconds))
    except (AssertionError, OSError, ValueError) as error:
        return {"error": error_text(error)}
    floors = [run.pop("floor") for run in programs]
    result = dict(programs[0])
    for key in ("seconds", "gapsBeforeTenth", "gapsAfterTenth", "mainCpuSeconds", "mainRunSeconds",
                "generatorCpuSeconds", "processCpuSeconds"):
        result[key] = sum(run[key] for run in programs)
    result["gapLines"] = [line for run in programs for line in run["gapLines"]][:5]
    result["runs"] = len(programs)
    result["runSeconds"] = seconds
    result["programRuns"] = programs
    if floor_binary:
        result["floorRuns"] = floors
        result["cpuRatio"] = statistics.median(p["usPerFrame"] / f["usPerFrame"] for p, f in zip(programs, floors))
        result["usPerFrame"] = statistics.median(p["usPerFrame"] for p in programs)
        result["floorUsPerFrame"] = statistics.median(f["usPerFrame"] for f in floors)
    return result


def memory(program, place, fps):
    width = height = 4096
    frame_bytes = width * height
    try:
        text, _, peak = run_program(program, place, camera(width, height, fps), lambda s: drain(s, 0.2), 60.0)
    except AssertionError as error:
        return {"error": error_text(error)}
    return {
        "peakResidentBytes": peak,
        "frameBytes": frame_bytes,
        "budgetBytes": FRAME_BUFFER_COUNT * frame_bytes + (height + 2 * OVERLAP_LINES) * width,
        "gaps": text.count(GAP),
    }


def time_to_prompt(program, root):
    environment = dict(os.environ, GRIXLIB2_ROOT=root)
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execve(program, [program], environment)
        finally:
            os._exit(127)
    output = b""
    try:
        while b"> " not in output:
            ready, _, _ = select.select([fd], [], [], 10.0)
            if not ready:
                raise AssertionError("no board prompt within 10 s: %r" % output)
            data = os.read(fd, 4096)
            if not data:
                raise AssertionError("program ended before the board prompt: %r" % output)
            output += data
        return time.monotonic() - start
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)


def startup(program, place, runs):
    try:
        time_to_prompt(program, place.root)  # the first one loads the libraries into the page cache
        seconds = [time_to_prompt(program, place.root) for _ in range(runs)]
    except (AssertionError, OSError) as error:
        return {"error": error_text(error)}
    return {"seconds": seconds, "medianSeconds": statistics.median(seconds)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--compose-save", required=True, help="bench_compose_save output (JSON)")
    parser.add_argument("--compose-save-binary", help="bench_compose_save, run again between the search's trials")
    parser.add_argument("--out", required=True)
    parser.add_argument("--search-trials", type=int, default=6, help="runs at each rate of the grid")
    parser.add_argument("--search-grid", type=float, nargs=3, default=(0.875, 1.175, 0.025),
                        metavar=("FIRST", "LAST", "STEP"), help="the grid's rates, as fractions of the limit")
    parser.add_argument("--linger-seconds", type=float, default=0.5,
                        help="how long each search run goes on after the tenth image")
    parser.add_argument("--follow-seconds", type=float, default=5.0, help="each 5000 fps run, after the tenth image")
    parser.add_argument("--follow-pairs", type=int, default=5, help="5000 fps runs, each with the floor running at the same time")
    parser.add_argument("--frame-consumer", help="bench_frame_consumer, the floor of the 5000 fps runs")
    parser.add_argument("--memory-fps", type=float, default=20.0)
    parser.add_argument("--startup-runs", type=int, default=15)
    parser.add_argument("--setup-trials", type=int, default=15)
    parser.add_argument("--only", action="append", choices=("search", "follow", "memory", "startup", "setup"))
    args = parser.parse_args()
    # The runs start in their own image folders.
    args.program = os.path.abspath(args.program)
    parts = args.only or ["search", "follow", "memory", "startup", "setup"]

    runs = ratios.load_benchmarks(args.compose_save)
    compose_save = ratios.compose_save_limit(runs)
    if not compose_save:
        print("endtoend: no BM_ComposeAndSave/2048/2048 in %s" % args.compose_save, file=sys.stderr)
        return 1
    result = {"limit": {
        "composeSaveSeconds": compose_save,
        "composeSeconds": ratios.median_seconds(runs.get("BM_ComposeOnly/2048/2048", [])) if runs.get(
            "BM_ComposeOnly/2048/2048") else 0.0,
        "saveSeconds": ratios.median_seconds(runs.get("BM_SaveOnly/2048/2048", [])) if runs.get(
            "BM_SaveOnly/2048/2048") else 0.0,
        "fps": 1.0 / compose_save,
    }}
    place = Place()
    try:
        if "search" in parts:
            result["search"] = scan_rates(args.program, place, Limit(args.compose_save_binary),
                                          result["limit"]["fps"], args.search_trials, *args.search_grid,
                                          linger_seconds=args.linger_seconds)
        if "follow" in parts:
            result["follow"] = follow(args.program, args.frame_consumer, place, args.follow_seconds,
                                      args.follow_pairs)
        if "memory" in parts:
            result["memory"] = memory(args.program, place, args.memory_fps)
        if "startup" in parts:
            result["startup"] = startup(args.program, place, args.startup_runs)
        if "setup" in parts:
            result["setup"] = setup(args.program, place, args.setup_trials)
    finally:
        place.remove()
    with open(args.out, "w") as f:
        json.dump(result, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
