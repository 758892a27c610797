#!/usr/bin/python3
"""Turns the benchmark results of one scripts/bench run into one table of ratios, each next to
its goal: the BMP writer against one plain write() or an atomic save by hand, the composition
against one memcpy, a frame of the virtual board against one memcpy of a frame, the whole program
on the virtual board (frame rate against the limit that composing and saving set, CPU time, peak
memory, start-up, and set-up against the kernel's own time to hand out the same memory
pre-faulted), and one console line of the Windows program under wine64 against one WriteFile.

Google Benchmark results are read from their JSON and every figure is the median over the
repetitions. With --combine, one table of several whole runs: each figure as the median run measured
it, with its spread over the runs, and a goal missed in any run shown as missed."""
import argparse
import json
import re
import statistics
import sys

TIME_UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
# Name parts that Google Benchmark appends to a run's name and that do not name the case.
DECORATION = re.compile(r"^(manual_time|real_time|process_time|min_time:.*|repeats:.*|iterations:.*)$")


def load_benchmarks(path):
    """{run name without decorations: [iteration records]} from one benchmark binary's JSON
    (its --benchmark_out file, or its standard output, where text after the JSON is ignored)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.find("{")
    if start < 0:
        raise ValueError("%s holds no JSON object" % path)
    document, _ = json.JSONDecoder().raw_decode(text[start:])
    runs = {}
    for record in document.get("benchmarks", []):
        if record.get("run_type", "iteration") != "iteration" or record.get("error_occurred"):
            continue
        name = "/".join(part for part in record.get("run_name", record["name"]).split("/")
                        if not DECORATION.match(part))
        runs.setdefault(name, []).append(record)
    return runs


def median_seconds(records):
    return statistics.median(r["real_time"] * TIME_UNIT_SECONDS[r.get("time_unit", "ns")] for r in records)


def median_bytes_per_second(records):
    values = [r["bytes_per_second"] for r in records if r.get("bytes_per_second")]
    return statistics.median(values) if values else None


class Row:
    def __init__(self, figure, case, measured, goal, met, detail=""):
        self.figure, self.case, self.measured, self.goal, self.met, self.detail = \
            figure, case, measured, goal, met, detail


def writer_goal(image):
    """At most 1.10x the plain write for 8-bit mono and BGR, at most 1.25x for deeper mono pixels and for a
    small image against an atomic create by hand (where the fixed cost of a safe save shows)."""
    size = re.search(r"(\d+)x(\d+)", image)
    if size and int(size.group(1)) * int(size.group(2)) < 1 << 20:
        return 1.25
    match = re.match(r"(Mono|BGR|BGRA)(\d+)", image)
    if match and match.group(1) == "Mono" and int(match.group(2)) > 8:
        return 1.25
    return 1.10


WRITER_OVERWRITE_GOAL = 1.15
# What each floor writer is called in the table, by file state.
FLOOR_NAMES = {("raw_write", "new_file"): "raw write", ("atomic_write", "new_file"): "atomic create",
               ("atomic_write", "overwrite"): "atomic replace"}


def spread(values):
    """ "runs a-b": the lowest and highest of one figure's repetitions, where there are several."""
    return "runs %.2f-%.2fx" % (min(values), max(values)) if len(values) > 1 else ""


def writer_rows(runs):
    """Pairs each GrixIPL2 case with its floor of the same image, folder and file state: the plain write
    for a new file, the atomic create by hand where a case measures one (the small image, beside the plain
    write), and the atomic replace by hand for a save over a file."""
    cases = {}
    repetitions = {}  # the same, each repetition's value apart, for the spread
    for name, records in runs.items():
        parts = name.split("/")
        if parts[-1] == "in_turns":
            # The writer and its floors measured in turns: each repetition's median time of every file
            # state and writer is a counter named "<file state>/<writer>", in seconds.
            for key in records[0]:
                counter = re.match(r"^(new_file|overwrite)/(.+)$", key)
                if counter:
                    case = tuple(parts[:-1]) + (counter.group(1),)
                    values = [r[key] for r in records]
                    cases.setdefault(case, {})[counter.group(2)] = statistics.median(values)
                    repetitions.setdefault(case, {})[counter.group(2)] = values
        else:
            cases.setdefault(tuple(parts[:-1]), {})[parts[-1]] = median_seconds(records)
    rows = []
    for key in sorted(cases, key=lambda k: list(k)):
        writers = cases[key]
        floor = "atomic_write" if key[-1] == "overwrite" or "atomic_write" in writers else "raw_write"
        own = writers.get("GrixIPL2")
        if not writers.get(floor) or own is None:
            continue
        goal = writer_goal(key[0])
        ratio = own / writers[floor]
        reps = repetitions.get(key, {})
        details = ["%s %.3f ms" % (FLOOR_NAMES[(floor, key[-1])], writers[floor] * 1e3)]
        if "GrixIPL2" in reps and floor in reps:
            details.append(spread([o / f for o, f in zip(reps["GrixIPL2"], reps[floor])]))
        if floor != "raw_write" and writers.get("raw_write"):
            details.append("%.2fx plain write" % (own / writers["raw_write"]))
        details += ["%s %.2fx" % (w, writers[w] / writers[floor]) for w in ("OpenCV", "stb") if w in writers]
        rows.append(Row("1 writer", " ".join(key).replace("_", " "),
                        "%.2fx %s" % (ratio, FLOOR_NAMES[(floor, key[-1])]), "<= %.2fx" % goal, ratio <= goal,
                        "; ".join(d for d in details if d)))
    # A save over an existing file against a save of a new file of the same image and folder.
    for key in sorted(cases, key=lambda k: list(k)):
        if len(key) < 3 or key[2] != "overwrite":
            continue
        new_key = key[:2] + ("new_file",) + key[3:]
        new_file = cases.get(new_key, {}).get("GrixIPL2")
        over = cases[key].get("GrixIPL2")
        if not new_file or over is None:
            continue
        ratio = over / new_file
        runs_over = repetitions.get(key, {}).get("GrixIPL2", [])
        runs_new = repetitions.get(new_key, {}).get("GrixIPL2", [])
        details = ["new file %.2f ms, over a file %.2f ms" % (new_file * 1e3, over * 1e3),
                   spread([o / n for o, n in zip(runs_over, runs_new)])]
        rows.append(Row("1 writer", " ".join(key[:2]).replace("_", " ") + " save over a file",
                        "%.2fx a new file" % ratio, "<= %.2fx" % WRITER_OVERWRITE_GOAL,
                        ratio <= WRITER_OVERWRITE_GOAL, "; ".join(d for d in details if d)))
    return rows


def composition_rows(runs):
    """ComposeOverlappedImage against one memcpy of the same byte count, as throughput."""
    rows = []
    for name in sorted(runs):
        family, _, args = name.partition("/")
        if family != "BM_ComposeAndMemcpyInTurns":
            continue
        # Both measured in turns; each repetition's median throughput of each is a counter.
        compose = statistics.median(r["compose_bytes_per_second"] for r in runs[name])
        memcpy = statistics.median(r["memcpy_bytes_per_second"] for r in runs[name])
        if not compose or not memcpy:
            continue
        ratio = compose / memcpy
        rows.append(Row("2 composition", "%s Mono8" % args.replace("/", " x "), "%.2f of memcpy" % ratio,
                        ">= 0.95", ratio >= 0.95,
                        "compose %.1f GB/s, memcpy %.1f GB/s" % (compose / 1e9, memcpy / 1e9)))
    return rows


def board_rows(runs):
    """BM_PaintFrame against BM_MemcpyFrame of the same frame; the board's own delivery rate with
    the grab thread running flat out (BM_GrabDelivery) goes beside the Mono8 figure."""
    delivery = {}
    for name, records in runs.items():
        family, _, args = name.partition("/")
        rates = [r["frames_per_second"] for r in records if "frames_per_second" in r]
        if family == "BM_GrabDelivery" and rates:
            delivery[args] = statistics.median(rates)
    rows = []
    for name in sorted(runs):
        family, _, args = name.partition("/")
        baseline = runs.get("BM_MemcpyFrame/" + args)
        if family != "BM_PaintFrame" or not baseline:
            continue
        paint, memcpy = median_seconds(runs[name]), median_seconds(baseline)
        ratio = paint / memcpy
        width, height, bits = (args.split("/") + ["?", "?", "?"])[:3]
        detail = "paint %.0f us, memcpy %.0f us" % (paint * 1e6, memcpy * 1e6)
        if args in delivery:
            detail += "; grab thread flat out %.0f frames/s" % delivery[args]
        rows.append(Row("3 board", "%s x %s, %s bits" % (width, height, bits), "%.2fx memcpy" % ratio,
                        "<= 1.50x", ratio <= 1.5, detail))
    return rows


def compose_save_limit(runs):
    """Median seconds of composing and saving one 2048 x 2048 Mono8 overlapped image into /dev/shm."""
    records = runs.get("BM_ComposeAndSave/2048/2048")
    return median_seconds(records) if records else None


# The program's main thread against the smallest consumer that waits for each frame from a producer
# thread and reads its number; the rest is the program's own per-frame work (the key poll, the
# gap check).
FOLLOW_CPU_GOAL = 1.15


def endtoend_rows(result):
    rows = []
    limit = result.get("limit") or {}
    search = result.get("search")
    if search is not None:
        best = search.get("highestGapFreeFps")
        # The limit measured between the search's trials, where it was; else the one before it.
        limit_fps = search.get("limitFps") or limit.get("fps", 0)
        samples = search.get("limitSamplesSeconds") or []
        reach = search.get("limitReachSamples")
        if samples and reach:
            detail = ("limit %.0f fps = 1 / %.2f ms, the median of each run's own: the lower quartile of the %d "
                      "compose-and-save runs around it, of %d between the trials (%.2f-%.2f ms)") % (
                limit_fps, 1e3 / limit_fps, 2 * reach + 1, len(samples), min(samples) * 1e3, max(samples) * 1e3)
        elif samples:
            detail = "limit %.0f fps = 1 / %.2f ms, lower quartile of %d compose-and-save runs between the trials (%.2f-%.2f ms)" % (
                limit_fps, 1e3 / limit_fps, len(samples), min(samples) * 1e3, max(samples) * 1e3)
        else:
            detail = "limit %.0f fps = 1 / %.2f ms (compose %.2f ms + save %.2f ms)" % (
                limit_fps, limit.get("composeSaveSeconds", 0) * 1e3,
                limit.get("composeSeconds", 0) * 1e3, limit.get("saveSeconds", 0) * 1e3)
        trials = search.get("trials", 1)
        if best and limit_fps:
            ratio = best / limit_fps
            measured = "%.2f of the limit" % ratio
            if "spreadFractions" in search:
                low, high = search["spreadFractions"]
                fit = search.get("fit", "pooled shares")
                detail = "%.0f fps gap-free in the median run, %d runs per rate, %s fit (0.8 of runs gap-free at %.2f, 0.2 at %.2f); " % (
                    best, trials, fit, low, high) + detail
            else:
                detail = "%.0f fps gap-free; " % best + detail
        else:
            ratio = 0.0
            measured = "no rate gap-free"
        rows.append(Row("4 end to end", "2048 x 2048 Mono8, ten images into /dev/shm", measured, ">= 0.90",
                        ratio >= 0.9, detail))
    follow = result.get("follow")
    if follow is not None:
        if follow.get("error"):
            rows.append(Row("4 end to end", "64 x 430 at 5000 fps after the tenth image", "run failed",
                            "no gap", False, follow["error"]))
        else:
            main, generator = follow["mainCpuSeconds"], follow["generatorCpuSeconds"]
            wall = follow["seconds"]
            gaps = follow["gapsAfterTenth"]
            ratio = main / generator if generator else float("inf")
            if "runs" in follow:
                case = "64 x 430 at 5000 fps, %d runs of %.0f s after the tenth image" % (
                    follow["runs"], follow["runSeconds"])
            else:
                case = "64 x 430 at 5000 fps, %.0f s after the tenth image" % wall
            detail = "main thread %.1f%% of a core, generator thread %.1f%%, whole process %.1f%%" % (
                100 * main / wall, 100 * generator / wall, 100 * follow["processCpuSeconds"] / wall)
            floors = [f for f in follow.get("floorRuns", []) if "gaps" in f]
            if floors:
                detail += "; the bare consumer of the same frames, at the same time: %d gaps (%d frames) in %.0f s" % (
                    sum(f["gaps"] for f in floors), sum(f["skipped"] for f in floors),
                    sum(f["produced"] for f in floors) / 5000.0)
            rows.append(Row("4 end to end", case, "%d gaps; CPU main %.2fx generator" % (gaps, ratio), "no gap",
                            gaps == 0, detail))
            if "cpuRatio" in follow:
                ratio = follow["cpuRatio"]
                floors = follow["floorRuns"]
                rows.append(Row("4 end to end", "64 x 430 at 5000 fps, main-thread CPU per frame, %d pairs" % len(floors),
                                "%.2fx condition-variable consumer" % ratio, "<= %.2fx" % FOLLOW_CPU_GOAL,
                                ratio <= FOLLOW_CPU_GOAL,
                                "program %.1f us/frame, consumer %.1f us/frame (medians; pairs %s); the consumer "
                                "saw %d of %d frames" % (
                                    follow["usPerFrame"], follow["floorUsPerFrame"],
                                    ", ".join("%.2fx" % (p["usPerFrame"] / f["usPerFrame"])
                                              for p, f in zip(follow["programRuns"], floors)),
                                    sum(f["seen"] for f in floors), sum(f["produced"] for f in floors))))
    memory = result.get("memory")
    if memory is not None:
        if memory.get("error"):
            rows.append(Row("5 memory", "4096 x 4096 Mono8 run", "run failed", "<= budget + 16 MiB", False,
                            memory["error"]))
        else:
            mib = 1024.0 * 1024.0
            budget = memory["budgetBytes"]
            peak = memory["peakResidentBytes"]
            ratio = peak / budget
            goal = (budget + 16 * mib) / budget
            rows.append(Row("5 memory", "4096 x 4096 Mono8, ten images", "%.3fx budget" % ratio,
                            "<= %.3fx" % goal, peak <= budget + 16 * mib,
                            "VmHWM %.1f MiB = budget %+.1f MiB; budget %.1f MiB = 12 frames + overlapped image" % (
                                peak / mib, (peak - budget) / mib, budget / mib)))
    startup = result.get("startup")
    if startup is not None:
        if startup.get("error"):
            rows.append(Row("6 start-up", "exec to the board prompt", "run failed", "< 50 ms", False,
                            startup["error"]))
        else:
            median = startup["medianSeconds"]
            rows.append(Row("6 start-up", "exec to the board prompt, median of %d" % len(startup["seconds"]),
                            "%.2f of 50 ms" % (median / 0.050), "< 1.00", median < 0.050,
                            "median %.1f ms, fastest %.1f ms, slowest %.1f ms" % (
                                median * 1e3, min(startup["seconds"]) * 1e3, max(startup["seconds"]) * 1e3)))
    return rows


def setup_rows(result):
    """Set-up, from the settings file reply to "Waiting for image input...", against the kernel
    handing out the same memory pre-faulted, each set-up against the faster floor turn beside it: the median ratio."""
    setup = result.get("setup")
    if setup is None:
        return []
    if setup.get("error"):
        return [Row("7 set-up", "settings file reply to waiting", "run failed", "-", False, setup["error"])]
    goals = {(8192, 4096, 24): 1.5, (2048, 2048, 8): 2.0}
    rows = []
    for case in setup["cases"]:
        key = (case["width"], case["height"], case["pixelBits"])
        goal = goals.get(key, 2.0)
        ratio = case["medianRatio"]
        rows.append(Row("7 set-up", "%d x %d, %d bits, reply to waiting, %d set-ups" % (key + (len(case["seconds"]),)),
                        "%.2fx pre-fault" % ratio, "<= %.2fx" % goal, ratio <= goal,
                        "set-up median %.1f ms (%.1f-%.1f); kernel pre-fault of the same memory %.1f ms (%.1f-%.1f)" % (
                            case["medianSeconds"] * 1e3, min(case["seconds"]) * 1e3, max(case["seconds"]) * 1e3,
                            case["kernelMedianSeconds"] * 1e3, min(case["kernelSeconds"]) * 1e3,
                            max(case["kernelSeconds"]) * 1e3)))
    return rows


def endtoend_notes(result):
    """The search steps and how the generator thread was found, for reading the figures."""
    notes = []
    search = result.get("search")
    if search:
        rates = ["%.2f %s" % (r["fraction"], "".join("x" if g is None else "." if g == 0 else "G" for g in r["gaps"]))
                 for r in search.get("rates", [])]
        notes.append("Rate search, 2048 x 2048 Mono8, rates as fractions of the limit sampled before each pass over them (median %.0f fps), one mark per run "
                     "(. gap-free, G gaps, x failed): " % search.get("gridFps", 0) + ", ".join(rates))
    follow = result.get("follow")
    if follow and not follow.get("error"):
        notes.append("5000 fps threads: " + ", ".join(
            "%s %d %.2f s CPU" % (t["name"], t["tid"], t["cpuSeconds"]) for t in follow["threads"]) +
            ("" if follow["generatorHasOwnName"] else
             " (the generator thread has no name of its own: taken as the busiest thread besides the main one)"))
        if follow.get("gapLines"):
            notes.append("5000 fps gaps: " + "; ".join(follow["gapLines"]))
    return notes


def camera_rows(result):
    """The program following the fake GigE Vision camera against Aravis's own receiving tool and a plain
    Aravis client that hands each frame to a second thread, in the same namespace: the same frames
    (every frame followed after the tenth image, the client's frame rate) at no more than 1.20 times the
    tool's CPU time per frame and 1.05 times the client's; the spread of the trials beside each."""
    rows = []
    for case in result.get("cases", []):
        name = "%d x %d Mono8, %d fps asked" % (case["width"], case["height"], case["rate"])
        client, program = case["client"], case["program"]
        if "error" in client or "error" in program:
            rows.append(Row("8 camera", name, "run failed", "same frames, <= 1.05x CPU", False,
                            (client.get("error") or program.get("error")).splitlines()[0][:100]))
            continue
        # The median over the pairs of runs taken in turn, where camera.py gives it.
        cpu = case.get("cpuRatio", program["cpuPerFrameSeconds"] / client["cpuPerFrameSeconds"])
        # Every frame the camera sent, taken in: no gap, none incomplete, the client's rate (the camera's
        # own pace moves by a few per cent between runs on a shared machine). Where each has a camera of
        # its own, their paces differ under load, and a frame the program missed shows as a gap.
        same = program["gapsAfterTenth"] == 0 and program["incomplete"] == 0 and (
            result.get("concurrent") or program["fps"] >= 0.95 * client["fps"])
        spread = lambda key: " (min/median/max %.2f/%.2f/%.2f)" % tuple(case[key]) if case.get(key) else ""
        rows.append(Row("8 camera", name, "%.2fx client CPU/frame" % cpu, "same frames, <= 1.05x", same and cpu <= 1.05,
                        "program %.1f fps, %d gaps after the tenth image, %.0f us/frame; client %.1f fps, %.0f us/frame%s"
                        % (program["fps"], program["gapsAfterTenth"], program["cpuPerFrameSeconds"] * 1e6,
                           client["fps"], client["cpuPerFrameSeconds"] * 1e6, spread("cpuRatioSpread"))))
        tool = case.get("tool")
        if tool is None:
            continue
        if "error" in tool or "toolCpuRatio" not in case:
            rows.append(Row("8 camera", name + ", Aravis's tool", "run failed", "<= 1.20x CPU", False,
                            tool.get("error", "no pair of runs")[:100]))
            continue
        cpu = case["toolCpuRatio"]
        rows.append(Row("8 camera", name + ", Aravis's tool", "%.2fx arv-camera-test CPU/frame" % cpu, "<= 1.20x",
                        same and cpu <= 1.2, "arv-camera-test-0.8 %.0f fps, %.0f us/frame%s"
                        % (tool["fps"], tool["cpuPerFrameSeconds"] * 1e6, spread("toolCpuRatioSpread"))))
    return rows


CONSOLE_GOAL = 1.5


def console_rows(result):
    """One console line of the Windows program under wine64 in a pseudo-terminal, through ConsolePrintf,
    against one WriteFile of the same formatted line; the C library's character-at-a-time printing, as
    the program printed before, beside it."""
    own = result["consolePrintfMedianSeconds"]
    write = result["writeFileMedianSeconds"]
    before = result["characterByCharacterMedianSeconds"]
    ratio = own / write
    return [Row("9 console", "one %d-character line, Windows program under Wine, pty" % result["lineBytes"],
                "%.2fx one WriteFile" % ratio, "<= %.2fx" % CONSOLE_GOAL, ratio <= CONSOLE_GOAL,
                "ConsolePrintf %.3f ms, one WriteFile %.3f ms; a character at a time (vfprintf + fflush, as before) "
                "%.2f ms = %.0fx; median of %d rounds of %d lines" % (
                    own * 1e3, write * 1e3, before * 1e3, before / write, result["rounds"], result["linesPerRound"]))]


def inspect_rows(result):
    """overlap-inspect on ten large 8-bit images against cat of the same files and one plain read."""
    case = "%d images %d x %d Mono8, page cache, no --frame-height" % (result["images"], result["width"],
                                                                       result["lines"])
    return [Row("10 inspect", case, "%.2fx cat" % result["catRatio"], "<= 1.50x", result["catRatio"] <= 1.5,
                "inspect %.0f ms, cat %.0f ms, plain read %.0f ms (%.2fx), only the judged rows read %.0f ms "
                "(%.0f MB), median of %d rounds in turn"
                % (result["inspectSeconds"] * 1e3, result["catSeconds"] * 1e3, result["readSeconds"] * 1e3,
                   result["ratio"], result["judgedRowsReadSeconds"] * 1e3, result["bytes"] / 1e6,
                   result["rounds"]))]


def print_cells(headers, cells, out=sys.stdout):
    widths = [max(len(h), *(len(c[i]) for c in cells)) if cells else len(h) for i, h in enumerate(headers)]
    line = lambda values: " | ".join(v.ljust(w) for v, w in zip(values, widths)).rstrip()
    print(line(headers), file=out)
    print("-+-".join("-" * w for w in widths), file=out)
    for c in cells:
        print(line(c), file=out)


def print_table(rows, out=sys.stdout):
    headers = ("figure", "case", "measured", "goal", "result", "beside it")
    print_cells(headers, [(r.figure, r.case, r.measured, r.goal, "met" if r.met else "NOT MET", r.detail)
                          for r in rows], out)
    met = sum(1 for r in rows if r.met)
    print("\n%d of %d goals met." % (met, len(rows)), file=out)


def write_rows(path, rows, notes):
    """One run's rows and notes as JSON, for --combine."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"rows": [vars(r) for r in rows], "notes": notes}, f, indent=1)


MEASURED_NUMBER = re.compile(r"-?\d+(?:\.\d+)?")


def measured_number(measured):
    """The figure's own number: the first one its measured text shows (a ratio, or a count of gaps), as
    printed; None for a run that failed."""
    match = MEASURED_NUMBER.search(measured)
    return match.group(0) if match else None


def spread_text(numbers):
    """ "min / median / max" of the numbers as printed, at the largest number of decimals among them."""
    if not numbers:
        return "-"
    decimals = max(len(n.partition(".")[2]) for n in numbers)
    values = sorted(float(n) for n in numbers)
    if len(values) == 1:
        return "%.*f" % (decimals, values[0])
    return " / ".join("%.*f" % (decimals, v) for v in (values[0], statistics.median_low(values), values[-1]))


def combine(paths, out=sys.stdout):
    """The table of several whole runs: each figure as the median run measured it (the run whose count
    of goals met is the median), with the spread of its number over all the runs, and a goal missed in
    any run shown as missed. A figure that a run did not measure counts as missed in that run."""
    runs = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            runs.append(json.load(f))
    counts = [sum(1 for r in run["rows"] if r["met"]) for run in runs]
    order = sorted(range(len(runs)), key=lambda i: (counts[i], i))
    median = order[(len(order) - 1) // 2]
    by_run = [{(r["figure"], r["case"]): r for r in run["rows"]} for run in runs]
    keys = [(r["figure"], r["case"]) for r in runs[median]["rows"]]
    for run in runs:
        keys += [(r["figure"], r["case"]) for r in run["rows"] if (r["figure"], r["case"]) not in keys]
    cells = []
    met_everywhere = 0
    for key in keys:
        found = [rows[key] for rows in by_run if key in rows]
        shown = by_run[median].get(key) or found[0]
        missed = len(runs) - sum(1 for r in found if r["met"])
        numbers = [n for n in (measured_number(r["measured"]) for r in found) if n is not None]
        if missed == 0:
            result = "met"
            met_everywhere += 1
        elif missed == len(runs):
            result = "NOT MET"
        else:
            result = "missed in %d of %d" % (missed, len(runs))
        measured = shown["measured"]
        if key not in by_run[median]:
            measured += " (run %d)" % (1 + next(i for i, rows in enumerate(by_run) if key in rows))
        cells.append((shown["figure"], shown["case"], measured, spread_text(numbers), shown["goal"], result,
                      shown["detail"]))
    print("%d runs; measured and beside it: run %d, the median run by goals met" % (len(runs), median + 1), file=out)
    print_cells(("figure", "case", "measured", "min / median / max", "goal", "result", "beside it"), cells, out)
    print("\n%d of %d goals met in every run; met in each run: %s." % (
        met_everywhere, len(keys), ", ".join("%d of %d" % (c, len(run["rows"])) for c, run in zip(counts, runs))),
        file=out)
    for note in runs[median].get("notes", []):
        print(note, file=out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--writer", help="bench_writer output")
    parser.add_argument("--composition", help="bench_composition output")
    parser.add_argument("--board", help="board benchmark output")
    parser.add_argument("--endtoend", help="endtoend.py output")
    parser.add_argument("--camera", help="bench/camera/camera.py output")
    parser.add_argument("--console", help="bench/console/console_line.py output")
    parser.add_argument("--inspect", help="bench/inspect/inspect_bench.py output")
    parser.add_argument("--missing", action="append", default=[],
                        help="a figure that has no results in this run, with the reason")
    parser.add_argument("--rows-out", help="also write this run's rows as JSON, for --combine")
    parser.add_argument("--combine", nargs="+", metavar="ROWS",
                        help="print one table of several runs' --rows-out files instead")
    args = parser.parse_args()
    if args.combine:
        combine(args.combine)
        return 0
    rows = []
    for path, make_rows in ((args.writer, writer_rows), (args.composition, composition_rows),
                            (args.board, board_rows)):
        if path:
            rows += make_rows(load_benchmarks(path))
    notes = []
    if args.endtoend:
        with open(args.endtoend, encoding="utf-8") as f:
            result = json.load(f)
        rows += endtoend_rows(result)
        rows += setup_rows(result)
        notes = endtoend_notes(result)
    if args.camera:
        with open(args.camera, encoding="utf-8") as f:
            rows += camera_rows(json.load(f))
    if args.console:
        with open(args.console, encoding="utf-8") as f:
            rows += console_rows(json.load(f))
    if args.inspect:
        with open(args.inspect, encoding="utf-8") as f:
            rows += inspect_rows(json.load(f))
    for reason in args.missing:
        figure, _, why = reason.partition(":")
        rows.append(Row(figure, "not measured", "-", "-", False, why.strip()))
    print_table(rows)
    for note in notes:
        print(note)
    if args.rows_out:
        write_rows(args.rows_out, rows, notes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
