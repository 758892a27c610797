#!/usr/bin/python3
"""The program against the fake GigE Vision camera on loopback, side by side with Aravis's own
receiving tool (arv-camera-test-0.8, which handles each frame on the stream's thread) and a plain
Aravis client that hands each frame to a second thread (bench_camera_client), in the same private
network namespace: the frames per second each takes in complete, and the CPU time per frame of
each. The program's run must follow every frame after its tenth image (no gap). Run inside
tests/camera/in_private_network; writes JSON.

Its figures: 512 x 512 Mono8 at 200 frames per second, and at 1000 asked, above the camera's
ceiling (about 500 at its 1400-byte packets), so that both run as fast as the camera can send."""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
from ptyrun import Session  # noqa: E402

GVCP_PORT = 3956
TEN_SAVED = "Saved 10 images. Press any key to stop.\n"
WAITING = "Waiting for image input... (Press any key to stop.)\n"
EXIT_PROMPT = "Press the enter-key to exit this program.\n"
GAP = "Frames were skipped"
STATS = re.compile(r"camera: grab of ([\d.]+) s: (\d+) frames complete, (\d+) incomplete, ([\d.]+) s from")


def only_loopback():
    with open("/proc/self/net/dev") as f:
        return [line.split(":")[0].strip() for line in f.readlines()[2:]] == ["lo"]


def process_cpu_seconds(pid):
    """CPU time of all the process's threads, in nanoseconds from the scheduler's own accounting
    (/proc/<pid>/task/*/schedstat), not in clock ticks."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


class FakeCamera:
    """arv-fake-gv-camera-0.8 on loopback, bounded in time, stopped by its process id."""

    def __init__(self):
        self.process = subprocess.Popen(["timeout", "900", shutil.which("arv-fake-gv-camera-0.8"), "-i", "127.0.0.1"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 10
        while not self.listens():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the fake camera does not listen")
            time.sleep(0.02)

    @staticmethod
    def listens():
        with open("/proc/self/net/udp") as f:
            return any(":%04X " % GVCP_PORT in line for line in f)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()


def run_client(client, width, height, rate, seconds):
    out = subprocess.run([client, "127.0.0.1", str(width), str(height), str(rate), str(seconds)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=seconds + 60)
    if out.returncode != 0:
        return {"error": out.stderr.strip() or "exit %d" % out.returncode}
    result = json.loads(out.stdout)
    result["fps"] = result["frames"] / result["seconds"]
    result["cpuPerFrameSeconds"] = result["cpuSeconds"] / max(result["frames"], 1)
    return result


# Aravis's tool prints the frames it took in each second.
TOOL_RATE = re.compile(r"^(\d+) frames/s", re.M)
# Time the tool takes to open the camera and start its stream, left out of its window.
TOOL_WARM_UP_SECONDS = 2.0


def run_aravis_tool(width, height, rate, seconds):
    """arv-camera-test-0.8 on the same camera, with the same stream set-up as the camera kind's; its
    CPU time over a window of the given seconds once its stream runs, bounded by its own duration."""
    if not shutil.which("arv-camera-test-0.8"):
        return {"error": "arv-camera-test-0.8 not found (aravis-tools)"}
    command = [shutil.which("arv-camera-test-0.8"), "-n", "127.0.0.1", "-w", str(width), "-h", str(height),
               "-f", str(rate), "-a", "--duration", str(int(TOOL_WARM_UP_SECONDS + seconds + 2))]
    if os.geteuid() != 0:
        command.append("--no-packet-socket")
    tool = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        time.sleep(TOOL_WARM_UP_SECONDS)
        cpu_started = process_cpu_seconds(tool.pid)
        started = time.monotonic()
        time.sleep(seconds)
        cpu = process_cpu_seconds(tool.pid) - cpu_started
        wall = time.monotonic() - started
        out, _ = tool.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.wait()
        return {"error": "arv-camera-test-0.8 did not end"}
    rates = [int(r) for r in TOOL_RATE.findall(out)][1:]  # the first second starts the stream
    if tool.returncode != 0 or not rates:
        return {"error": "arv-camera-test-0.8: exit %d, no frame rate" % tool.returncode}
    fps = statistics.median(rates)
    return {"fps": fps, "cpuSeconds": cpu, "wallSeconds": wall, "cpuPerFrameSeconds": cpu / max(fps * wall, 1)}


def spread(values):
    """[min, median, max]."""
    return [min(values), statistics.median(values), max(values)] if values else None


def run_program(program, width, height, rate, linger_seconds):
    """The program through its dialogue to the frame loop; its CPU time over linger_seconds after its
    tenth image, and the frames its camera kind took in complete."""
    top = tempfile.mkdtemp(prefix="oc-bench-camera-")
    try:
        root = os.path.join(top, "root")
        work = os.path.join(top, "work")
        os.makedirs(os.path.join(root, "IniFile"))
        os.makedirs(work)
        with open(os.path.join(root, "Boards.ini"), "w") as f:
            f.write("[Camera0]\nAddress = 127.0.0.1\n")
        with open(os.path.join(root, "IniFile", "run.ini"), "w") as f:
            f.write("[Features]\nWidth = %d\nHeight = %d\nPixelFormat = Mono8\nAcquisitionFrameRate = %d\n"
                    % (width, height, rate))
        stats_path = os.path.join(top, "camera.log")
        # The camera kind's summary goes to standard error, here to a file of its own.
        session = Session(program, env={"GRIXLIB2_ROOT": root, "GRIXLIB2_CAMERA_LOG": "1", "STATS": stats_path},
                          cwd=work, echo=False, wrapper=("/bin/sh", "-c", 'exec "$0" 2>"$STATS"'))
        try:
            session.expect("Input the board number.\n> ")
            session.send("0\n")
            session.expect("Input the channel number.")
            session.send("1\n")
            session.expect("an empty line cancels.\n> ")
            session.send("run.ini\n")
            session.expect(WAITING, timeout=30)
            session.expect(TEN_SAVED, timeout=60)
            # From the tenth image on the program only follows the frames, as the client does.
            cpu_started = process_cpu_seconds(session.pid)
            started = time.monotonic()
            tenth = len(session.text())
            deadline = time.monotonic() + linger_seconds
            while time.monotonic() < deadline:
                session._read(0.2)
            cpu = process_cpu_seconds(session.pid) - cpu_started
            wall = time.monotonic() - started
            session.send("q")
            session.expect(EXIT_PROMPT, timeout=30)
            session.send("\n")
            session.wait_exit()
        finally:
            session.close()
        text = session.text()
        with open(stats_path) as f:
            stats = STATS.search(f.read())
        if not stats:
            return {"error": "no summary from the camera kind", "transcript": text[-500:]}
        grab_seconds, complete, incomplete = float(stats.group(1)), int(stats.group(2)), int(stats.group(3))
        fps = (complete - 1) / float(stats.group(4))
        return {"fps": fps, "frames": complete, "incomplete": incomplete, "grabSeconds": grab_seconds,
                "cpuSeconds": cpu, "wallSeconds": wall, "cpuPerFrameSeconds": cpu / max(fps * wall, 1),
                "gapsAfterTenth": text[tenth:].count(GAP), "gaps": text.count(GAP)}
    except AssertionError as failure:
        return {"error": str(failure)[:500]}
    finally:
        shutil.rmtree(top, ignore_errors=True)


def median_run(runs):
    """The run of median CPU time per frame, with the worst gap count and the median frame rate of all;
    the first failure if any run failed."""
    for run in runs:
        if "error" in run:
            return run
    ordered = sorted(runs, key=lambda r: r["cpuPerFrameSeconds"])
    chosen = dict(ordered[len(ordered) // 2])
    chosen["fps"] = statistics.median(r["fps"] for r in runs)
    for key in ("gapsAfterTenth", "incomplete", "failed"):
        if key in chosen:
            chosen[key] = max(r[key] for r in runs)
    return chosen


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=5.0, help="each run's window (default 5)")
    parser.add_argument("--trials", type=int, default=3, help="runs of each, taking turns (default 3)")
    args = parser.parse_args()
    args.program, args.client = os.path.abspath(args.program), os.path.abspath(args.client)
    if not only_loopback():
        print("camera.py: not inside a private network namespace whose only interface is loopback", file=sys.stderr)
        return 2
    cases = []
    for rate in (200, 1000):
        # Tool, client and program take turns, so that a change in the camera's own pace or in the load
        # of this shared machine falls on all three; each ratio is the program's run against the run
        # just before it, and the spread of the trials is kept.
        tools, clients, programs = [], [], []
        camera = FakeCamera()
        try:
            for _ in range(args.trials):
                tools.append(run_aravis_tool(512, 512, rate, args.seconds))
                clients.append(run_client(args.client, 512, 512, rate, args.seconds))
                programs.append(run_program(args.program, 512, 512, rate, args.seconds))
        finally:
            camera.stop()
        case = {"width": 512, "height": 512, "rate": rate, "tool": median_run(tools), "client": median_run(clients),
                "program": median_run(programs), "toolTrials": tools, "clientTrials": clients,
                "programTrials": programs}
        for key, baselines in (("cpuRatio", clients), ("toolCpuRatio", tools)):
            pairs = [p["cpuPerFrameSeconds"] / b["cpuPerFrameSeconds"] for b, p in zip(baselines, programs)
                     if "error" not in b and "error" not in p]
            if pairs:
                case[key] = statistics.median(pairs)
                case[key + "Spread"] = spread(pairs)
        cases.append(case)
    with open(args.out, "w") as f:
        json.dump({"cases": cases, "root": os.geteuid() == 0}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
