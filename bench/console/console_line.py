#!/usr/bin/python3
"""The cost of one console line of the Windows program under wine64, its output on a pseudo-terminal
as in a console window: bench_console_line prints rounds of lines through the program's ConsolePrintf,
through the C library's vfprintf and fflush as the program printed before, and through one WriteFile
of the formatted line; this script gives it the terminal, reads everything it shows and writes the
medians over the rounds as JSON."""
import argparse
import fcntl
import json
import os
import pty
import select
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE = os.path.join(TOP, "cmake", "wine.sh")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_in_terminal(argv, env, timeout):
    """Runs argv with its standard streams on a new pseudo-terminal, raw and 200 columns wide as Wine's
    console needs it, reading all it shows until it ends; returns its exit status."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            tty.setraw(0)
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    deadline = time.monotonic() + timeout
    status = None
    try:
        while status is None:
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                raise RuntimeError("bench_console_line did not end within %d s" % timeout)
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    os.read(fd, 65536)
                except OSError:
                    pass
            done, wait_status = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(wait_status)
    finally:
        os.close(fd)
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="bench_console_line.exe")
    parser.add_argument("--prefix", required=True, help="the Wine prefix to create and use")
    parser.add_argument("--lines", type=int, default=100, help="lines per round")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    env = dict(os.environ, WINEPREFIX=os.path.abspath(args.prefix), WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    subprocess.run([WINE, "boot"], env=env, check=True, stdin=subprocess.DEVNULL, timeout=300)
    try:
        with tempfile.TemporaryDirectory(prefix="oc-console-bench-") as folder:
            result_path = os.path.join(folder, "result.json")
            status = run_in_terminal([WINE, "run", args.program, str(args.lines), windows_path(result_path),
                                      str(args.rounds)], env, timeout=600)
            if status != 0:
                raise RuntimeError("bench_console_line exited with %s" % status)
            with open(result_path, encoding="utf-8") as f:
                raw = json.load(f)
    finally:
        subprocess.run([WINE, "kill"], env=env, stdin=subprocess.DEVNULL, timeout=60)
    if not raw["console"]:
        raise RuntimeError("the program's output was not a console")
    result = {"linesPerRound": raw["linesPerRound"], "rounds": len(raw["consolePrintfSeconds"]),
              "lineBytes": raw["lineBytes"], "cores": len(os.sched_getaffinity(0)), "raw": raw}
    for key in ("consolePrintfSeconds", "characterByCharacterSeconds", "writeFileSeconds"):
        result[key.replace("Seconds", "MedianSeconds")] = statistics.median(raw[key])
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
    print(json.dumps({k: v for k, v in result.items() if k != "raw"}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
