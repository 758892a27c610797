#!/usr/bin/python3
"""The program against Aravis's fake GigE Vision camera on loopback, side by side with Aravis's own
receiving tool (arv-camera-test-0.8, which handles each frame on the stream's thread) and a plain
Aravis client that hands each frame to a second thread (bench_camera_client): the CPU time per frame
of each. The three run at the same time, each against a fake camera of its own in a private network
namespace of its own (the program in this one, the two floors in two more made here), and are
measured over the same window, so that the load of this shared machine falls on all three alike;
each trial gives one ratio per floor, and the figure is the median of the trials. The program's run
must follow every frame after its tenth image (no gap). Run inside tests/camera/in_private_network;
writes JSON.

Its figures: 512 x 512 Mono8 at 200 frames per second, and at 1000 asked, above the camera's
ceiling (about 500 at its 1400-byte packets), so that all run as fast as their cameras can send."""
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
# Time a floor takes to open its camera and start its stream, before the window may start.
WARM_UP_SECONDS = 2.0
# Bytes of a stream packet in loopback's counters besides its payload: IPv4, UDP and GVSP headers
# (loopback counts a packet after its Ethernet header is taken off).
PACKET_HEADER_BYTES = 20 + 8 + 8


def only_loopback():
    with open("/proc/self/net/dev") as f:
        return [line.split(":")[0].strip() for line in f.readlines()[2:]] == ["lo"]


# Aravis names its receive thread so.
RECEIVE_THREAD = "arv_gv_stream"


def process_cpu_seconds(pid, threads=None):
    """CPU time of all the process's threads (or of those named threads), in nanoseconds from the
    scheduler's own accounting (/proc/<pid>/task/*/schedstat), not in clock ticks."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            if threads is not None:
                with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                    if f.read().strip() != threads:
                        continue
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def stop_process(process, first_signal, grace_seconds):
    """The process (by its id) asked to end with first_signal, killed if it has not after grace_seconds;
    its standard output and standard error."""
    if process.poll() is None:
        process.send_signal(first_signal)
    try:
        out, err = process.communicate(timeout=grace_seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    return out or "", err or ""


class Namespace:
    """A private network namespace whose only interface is loopback, brought up; None stands for the
    one this script runs in. Held by a bounded sleep, ended by its process id."""

    def __init__(self):
        own = os.readlink("/proc/self/ns/net")
        self.holder = subprocess.Popen(["unshare", "-n", "--", "sleep", "900"], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while self.holder.poll() is None and os.readlink("/proc/%d/ns/net" % self.holder.pid) == own:
            if time.monotonic() > deadline:
                break
            time.sleep(0.01)
        if self.holder.poll() is not None or os.readlink("/proc/%d/ns/net" % self.holder.pid) == own:
            self.stop()
            raise RuntimeError("cannot make a private network namespace (unshare -n)")
        subprocess.run(self.prefix() + ["ip", "link", "set", "lo", "up"], check=True, timeout=10)

    def prefix(self):
        """The command line that runs a command in this namespace (nsenter execs it: same process id)."""
        return ["nsenter", "-t", str(self.holder.pid), "-n", "--"]

    def proc_net(self, name):
        return "/proc/%d/net/%s" % (self.holder.pid, name)

    def stop(self):
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait()


def prefix(namespace):
    return namespace.prefix() if namespace else []


def proc_net(namespace, name):
    return namespace.proc_net(name) if namespace else "/proc/self/net/" + name


def loopback_received(namespace):
    """Packets and bytes received on the namespace's loopback so far."""
    with open(proc_net(namespace, "dev")) as f:
        for line in f:
            name, _, counters = line.partition(":")
            if name.strip() == "lo":
                fields = counters.split()
                return int(fields[1]), int(fields[0])
    raise RuntimeError("no loopback counters")


class FakeCamera:
    """arv-fake-gv-camera-0.8 on the namespace's loopback, bounded in time, stopped by its process id."""

    def __init__(self, namespace):
        self.namespace = namespace
        command = prefix(namespace) + ["timeout", "900", shutil.which("arv-fake-gv-camera-0.8"), "-i", "127.0.0.1"]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 10
        while not self.listens():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the fake camera does not listen")
            time.sleep(0.02)

    def listens(self):
        with open(proc_net(self.namespace, "udp")) as f:
            return any(":%04X " % GVCP_PORT in line for line in f)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()


class Window:
    """One receiver's CPU time and its camera's frames over the measured window. The frames are counted
    by the kernel, on the loopback of the receiver's namespace, the same way for every receiver: the
    stream bytes without the packet headers, in whole frames. Its frame rate is the camera's in the
    window: the program's run fails where it did not take every one of them."""

    def __init__(self, pid, namespace, frame_bytes):
        self.pid, self.namespace, self.frame_bytes = pid, namespace, frame_bytes

    def start(self):
        self.cpu = process_cpu_seconds(self.pid)
        self.receive_cpu = process_cpu_seconds(self.pid, RECEIVE_THREAD)
        self.packets, self.bytes = loopback_received(self.namespace)

    def end(self, wall):
        cpu = process_cpu_seconds(self.pid) - self.cpu
        receive_cpu = process_cpu_seconds(self.pid, RECEIVE_THREAD) - self.receive_cpu
        packets, received = loopback_received(self.namespace)
        packets -= self.packets
        received -= self.bytes
        frames = (received - packets * PACKET_HEADER_BYTES) / self.frame_bytes
        return {"cpuSeconds": cpu, "wallSeconds": wall, "fps": frames / wall,
                "packetsPerFrame": packets / max(frames, 1), "cpuPerFrameSeconds": cpu / max(frames, 1),
                # Aravis's receive thread (with what the receiver runs on it), and its other threads.
                "receiveCpuPerFrameSeconds": receive_cpu / max(frames, 1),
                "ownCpuPerFrameSeconds": (cpu - receive_cpu) / max(frames, 1)}


def start_aravis_tool(namespace, width, height, rate):
    """arv-camera-test-0.8 on the namespace's camera, with the same stream set-up as the camera kind's,
    until it is stopped (bounded by its own duration)."""
    command = prefix(namespace) + [shutil.which("arv-camera-test-0.8"), "-n", "127.0.0.1", "-w", str(width),
                                   "-h", str(height), "-f", str(rate), "-a", "--duration", "120"]
    if os.geteuid() != 0:
        command.append("--no-packet-socket")
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)


# Aravis's tool prints the frames it took in each second.
TOOL_RATE = re.compile(r"^(\d+) frames/s", re.M)


def tool_result(out, returncode):
    rates = [int(r) for r in TOOL_RATE.findall(out)][1:]  # the first second starts the stream
    if not rates:
        return {"error": "arv-camera-test-0.8: exit %d, no frame rate" % returncode}
    return {"ownFps": statistics.median(rates)}


def start_client(namespace, client, width, height, rate):
    """The plain client on the namespace's camera until it is stopped (bounded by its seconds)."""
    return subprocess.Popen(prefix(namespace) + [client, "127.0.0.1", str(width), str(height), str(rate), "120"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def client_result(out, err, returncode):
    if returncode != 0 or not out.strip():
        return {"error": err.strip() or "exit %d" % returncode}
    result = json.loads(out)
    result["ownFps"] = result["frames"] / result["seconds"]
    return result


def start_program(program, top, width, height, rate):
    """The program through its dialogue to its tenth image; its session and the camera kind's log."""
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
    except BaseException:
        session.close()
        raise
    return session, stats_path


def end_program(session, stats_path, tenth):
    """The program stopped and asked to exit; its frames and gaps from the transcript and the camera
    kind's summary."""
    try:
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
    return {"grabFps": (complete - 1) / float(stats.group(4)), "frames": complete, "incomplete": incomplete,
            "grabSeconds": grab_seconds, "gapsAfterTenth": text[tenth:].count(GAP), "gaps": text.count(GAP)}


def run_trial(program, client, floors, width, height, rate, seconds):
    """The program (in this namespace), the tool and the client (each in its namespace of floors) at the
    same time, each against its own camera, measured over one window from the program's tenth image on."""
    frame_bytes = width * height
    tool = start_aravis_tool(floors[0], width, height, rate)
    plain = start_client(floors[1], client, width, height, rate)
    started = time.monotonic()
    top = tempfile.mkdtemp(prefix="oc-bench-camera-")
    session = None
    try:
        try:
            session, stats_path = start_program(program, top, width, height, rate)
        except AssertionError as failure:
            error = {"error": str(failure)[:500]}
            return error, error, error
        time.sleep(max(0.0, started + WARM_UP_SECONDS - time.monotonic()))
        windows = [Window(session.pid, None, frame_bytes), Window(tool.pid, floors[0], frame_bytes),
                   Window(plain.pid, floors[1], frame_bytes)]
        for window in windows:
            window.start()
        window_started = time.monotonic()
        tenth = len(session.text())
        # From the tenth image on the program only follows the frames, as the floors do.
        while time.monotonic() < window_started + seconds:
            session._read(0.2)
        wall = time.monotonic() - window_started
        measured = [window.end(wall) for window in windows]
        floors_alive = tool.poll() is None, plain.poll() is None
        tool_out, _ = stop_process(tool, signal.SIGINT, 10)
        plain_out, plain_err = stop_process(plain, signal.SIGINT, 10)
        try:
            own = end_program(session, stats_path, tenth)
        except AssertionError as failure:
            own = {"error": str(failure)[:500]}
        session = None
        tool_run = tool_result(tool_out, tool.returncode)
        if not floors_alive[0]:
            tool_run = {"error": "arv-camera-test-0.8 ended before the window did (exit %d)" % tool.returncode}
        plain_run = client_result(plain_out, plain_err, plain.returncode)
        if not floors_alive[1]:
            plain_run = {"error": plain_run.get("error", "the client ended before the window did")}
        runs = []
        for run, window in zip((own, tool_run, plain_run), measured):
            if "error" not in run:
                run.update(window)
            runs.append(run)
        return tuple(runs)
    finally:
        if session is not None:
            session.close()
        for floor in (tool, plain):
            if floor.poll() is None:
                floor.kill()
            floor.wait()
        shutil.rmtree(top, ignore_errors=True)


def spread(values):
    """[min, median, max]."""
    return [min(values), statistics.median(values), max(values)] if values else None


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
    parser.add_argument("--seconds", type=float, default=5.0, help="each trial's window (default 5)")
    parser.add_argument("--trials", type=int, default=5, help="trials of the three at once (default 5)")
    args = parser.parse_args()
    args.program, args.client = os.path.abspath(args.program), os.path.abspath(args.client)
    if not only_loopback():
        print("camera.py: not inside a private network namespace whose only interface is loopback", file=sys.stderr)
        return 2
    if not shutil.which("arv-camera-test-0.8"):
        print("camera.py: arv-camera-test-0.8 not found (aravis-tools)", file=sys.stderr)
        return 2
    cases = []
    floors, cameras = [], []
    try:
        floors = [Namespace(), Namespace()]
        for rate in (200, 1000):
            cameras = [FakeCamera(None)] + [FakeCamera(floor) for floor in floors]
            try:
                programs, tools, clients = [], [], []
                for _ in range(args.trials):
                    own, tool, plain = run_trial(args.program, args.client, floors, 512, 512, rate, args.seconds)
                    programs.append(own)
                    tools.append(tool)
                    clients.append(plain)
            finally:
                for camera in cameras:
                    camera.stop()
                cameras = []
            case = {"width": 512, "height": 512, "rate": rate, "tool": median_run(tools),
                    "client": median_run(clients), "program": median_run(programs), "toolTrials": tools,
                    "clientTrials": clients, "programTrials": programs}
            # Each ratio is of one trial's window, in which the program and its floor ran at once.
            for key, baselines in (("cpuRatio", clients), ("toolCpuRatio", tools)):
                pairs = [p["cpuPerFrameSeconds"] / b["cpuPerFrameSeconds"] for b, p in zip(baselines, programs)
                         if "error" not in b and "error" not in p]
                if pairs:
                    case[key] = statistics.median(pairs)
                    case[key + "Spread"] = spread(pairs)
            cases.append(case)
    finally:
        for camera in cameras:
            camera.stop()
        for floor in floors:
            floor.stop()
    with open(args.out, "w") as f:
        json.dump({"cases": cases, "root": os.geteuid() == 0, "concurrent": True}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
