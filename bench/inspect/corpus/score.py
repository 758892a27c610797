#!/usr/bin/python3
"""Scores an overlap-inspect binary on draws of the labelled corpus (generate.py).

    bench/inspect/corpus/score.py --program build/release/src/inspect/overlap-inspect \\
        build/corpus/seed-1 [build/corpus/seed-2 ...] [--json summary.json] [--markdown]

Runs the program on every folder as a user would (`overlap-inspect --json FOLDER`, no
--frame-height), one folder at a time, timed, and matches its boundaries to the labels by file
and row. Prints:
  - detection per fault variant and visibility (clear, faint; invisible ones are not counted):
    found = verdict "suspicious";
  - false alarms on clean line-scan boundaries without a scene edge, per content kind and overall;
  - scene edges on clean boundaries called suspicious;
  - the share of found faults whose cause is right ("lost line" for lost lines, "repeated line",
    "sideways shift", "level step" for gain and offset, "torn frame" with its break row within 2
    rows of the truth where the image holds the break);
  - "not continuous" verdicts on line-scan boundaries (should be none) and on area-camera ones;
  - time per folder: median and largest, and per boundary the largest over the median.
--json writes the same figures machine-readable; --markdown prints the tables as markdown.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

CAUSE = {"lost lines": "lost line", "repeated line": "repeated line", "sideways shift": "sideways shift",
         "level step": "level step", "torn frame": "torn frame"}
VARIANT_ORDER = ["lost 1", "lost 3", "lost 12", "repeat copy", "repeat line", "shift 1", "shift 2", "shift 8",
                 "gain 2", "gain 5", "gain 20", "offset 3", "offset 10", "offset 30", "torn"]
SUBTLE = {"lost 1", "shift 1", "gain 2", "offset 3"}
STRONG = set(VARIANT_ORDER) - SUBTLE
BIG_FOLDER_MB = 2.0
KINDS = ["photo", "texture", "text", "weave", "paper", "stripes", "test pattern", "flat", "gradient", "ramp"]


def run_folder(program, folder):
    started = time.perf_counter()
    proc = subprocess.run([program, "--json", folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - started
    try:
        report = json.loads(proc.stdout.decode("utf-8")) if proc.stdout.strip() else None
    except ValueError:
        report = None
    return report, proc.returncode, proc.stderr.decode("utf-8", "replace"), seconds


def judged_boundaries(report):
    """{(file name, row): boundary} from the program's JSON."""
    out = {}
    if not report:
        return out
    for image in report.get("images", []):
        name = os.path.basename(image.get("file", ""))
        for boundary in image.get("boundaries", []):
            out[(name, boundary["row"])] = boundary
    return out


def cause_right(label, judged):
    truth = label["truth"]
    if judged.get("cause") != CAUSE.get(truth):
        return False
    if truth == "torn frame" and label.get("tear_row") is not None:
        tear = judged.get("tear_row")
        return tear is not None and abs(tear - label["tear_row"]) <= 2
    return True


def figures_right(label, judged):
    """A right cause with its figures right too: how many lines were lost, how far the frame moved."""
    if not cause_right(label, judged):
        return False
    if label["truth"] == "lost lines":
        return judged.get("lines") == label["lines"]
    if label["truth"] == "sideways shift":
        return judged.get("shift_px") == label["shift_px"]
    return True


def ratio(hit, total):
    return hit / total if total else None


def score(program, draws, repeat):
    records = []  # one per labelled boundary
    folders = []
    for draw in draws:
        names = sorted(n for n in os.listdir(draw) if os.path.isfile(os.path.join(draw, n, "labels.json")))
        for name in names:
            path = os.path.join(draw, name)
            with open(os.path.join(path, "labels.json"), encoding="utf-8") as f:
                labels = json.load(f)
            best = None
            for _ in range(repeat):
                report, status, stderr, seconds = run_folder(program, path)
                best = seconds if best is None else min(best, seconds)
            judged = judged_boundaries(report)
            megabytes = sum(os.path.getsize(os.path.join(path, image["file"])) for image in labels["images"]) / 1e6
            folders.append({"draw": os.path.basename(os.path.normpath(draw)), "folder": name, "seconds": best,
                            "megabytes": megabytes,
                            "boundaries": len(labels["boundaries"]), "status": status,
                            "error": stderr.strip()[:300] if status == 2 or report is None else "",
                            "camera": labels["camera"], "content": labels["content"], "width": labels["width"],
                            "frame_height": labels["frame_height"], "bits_per_pixel": labels["bits_per_pixel"]})
            labelled = {(label["file"], label["row"]) for label in labels["boundaries"]}
            folders[-1]["unlabelled"] = sum(1 for key in judged if key not in labelled)
            for label in labels["boundaries"]:
                j = judged.get((label["file"], label["row"]))
                records.append({"draw": folders[-1]["draw"], "folder": name, "camera": labels["camera"],
                                "content": labels["content"], "label": label, "judged": j})
    return records, folders


def summarise(records, folders):
    s = {"boundaries": len(records), "folders": len(folders), "draws": sorted({f["draw"] for f in folders})}
    missing = [r for r in records if r["judged"] is None]
    s["not_judged"] = len(missing)
    s["unlabelled"] = sum(f.get("unlabelled", 0) for f in folders)
    s["errors"] = [{"draw": f["draw"], "folder": f["folder"], "error": f["error"]} for f in folders if f["error"]]

    def verdict(r):
        return r["judged"]["verdict"] if r["judged"] else None

    line = [r for r in records if r["camera"] == "line-scan"]
    # Detection per variant and visibility.
    detection = {}
    for variant in VARIANT_ORDER:
        row = {}
        for grade in ("clear", "faint", "invisible"):
            rs = [r for r in line if r["label"]["variant"] == variant and r["label"]["visibility"] == grade]
            found = [r for r in rs if verdict(r) == "suspicious"]
            right = [r for r in found if cause_right(r["label"], r["judged"])]
            exact = [r for r in found if figures_right(r["label"], r["judged"])]
            row[grade] = {"n": len(rs), "found": len(found), "rate": ratio(len(found), len(rs)),
                          "cause_right": len(right), "figures_right": len(exact)}
        detection[variant] = row
    s["detection"] = detection

    def group(variants, grade="clear"):
        rs = [r for r in line if r["label"]["variant"] in variants and r["label"]["visibility"] == grade]
        found = [r for r in rs if verdict(r) == "suspicious"]
        return {"n": len(rs), "found": len(found), "rate": ratio(len(found), len(rs))}
    s["strong_clear"] = group(STRONG)
    s["subtle_clear"] = group(SUBTLE)
    s["all_faint"] = group(set(VARIANT_ORDER), "faint")
    # Causes of every found fault (clear and faint).
    found = [r for r in line if r["label"]["variant"] and r["label"]["visibility"] in ("clear", "faint")
             and verdict(r) == "suspicious"]
    right = [r for r in found if cause_right(r["label"], r["judged"])]
    s["cause_right"] = {"found": len(found), "right": len(right), "rate": ratio(len(right), len(found))}
    confusion = {}
    for r in found:
        key = r["label"]["truth"]
        cause = r["judged"].get("cause") or "none"
        confusion.setdefault(key, {}).setdefault(cause, 0)
        confusion[key][cause] += 1
    s["causes_given"] = confusion
    # False alarms on clean boundaries (scene edges apart), per content kind.
    clean = [r for r in line if r["label"]["truth"] == "clean" and not r["label"]["scene_edge"]]
    alarms = {}
    for kind in KINDS + ["all"]:
        rs = clean if kind == "all" else [r for r in clean if r["content"] == kind]
        bad = [r for r in rs if verdict(r) == "suspicious"]
        alarms[kind] = {"n": len(rs), "alarms": len(bad), "rate": ratio(len(bad), len(rs))}
    s["false_alarms"] = alarms
    # Faults found per content kind (strong and subtle together).
    by_kind = {}
    for kind in KINDS + ["all"]:
        entry = {}
        for grade in ("clear", "faint"):
            rs = [r for r in line if r["label"]["variant"] and r["label"]["visibility"] == grade and
                  (kind == "all" or r["content"] == kind)]
            hit = [r for r in rs if verdict(r) == "suspicious"]
            entry[grade] = {"n": len(rs), "found": len(hit), "rate": ratio(len(hit), len(rs))}
        by_kind[kind] = entry
    s["found_by_kind"] = by_kind
    edges = [r for r in line if r["label"]["truth"] == "clean" and r["label"]["scene_edge"]]
    bad = [r for r in edges if verdict(r) == "suspicious"]
    s["scene_edges"] = {"n": len(edges), "suspicious": len(bad), "rate": ratio(len(bad), len(edges))}
    nc_line = [r for r in line if verdict(r) == "not continuous"]
    area = [r for r in records if r["camera"] == "area"]
    nc_area = [r for r in area if verdict(r) == "not continuous"]
    sus_area = [r for r in area if verdict(r) == "suspicious"]
    s["not_continuous"] = {"line_scan_n": len(line), "line_scan": len(nc_line),
                           "area_n": len(area), "area": len(nc_area), "area_rate": ratio(len(nc_area), len(area)),
                           "area_suspicious": len(sus_area)}
    # Time per folder, and per boundary.
    seconds = [f["seconds"] for f in folders]
    per = [f["seconds"] / max(1, f["boundaries"]) for f in folders]
    slowest = max(folders, key=lambda f: f["seconds"] / max(1, f["boundaries"])) if folders else None
    # Per megabyte of images, where the folder is big enough for its start-up not to count: the width
    # and depth of a folder set how much there is to read, and this shows what a search adds on top.
    big = [f for f in folders if f["megabytes"] >= BIG_FOLDER_MB]
    per_mb = [f["seconds"] / f["megabytes"] for f in big]
    slowest_mb = max(big, key=lambda f: f["seconds"] / f["megabytes"]) if big else None
    s["time"] = {"big_folders": len(big), "median_per_mb_s": statistics.median(per_mb) if per_mb else None,
                 "max_over_median_per_mb": (max(per_mb) / statistics.median(per_mb)) if per_mb else None,
                 "slowest_per_mb": {k: slowest_mb[k] for k in ("draw", "folder", "seconds", "megabytes", "content",
                                                              "width", "frame_height", "bits_per_pixel")}
                 if slowest_mb else None,
                 "median_s": statistics.median(seconds) if seconds else None,
                 "max_s": max(seconds) if seconds else None,
                 "median_per_boundary_s": statistics.median(per) if per else None,
                 "max_per_boundary_s": max(per) if per else None,
                 "max_over_median_per_boundary": (max(per) / statistics.median(per)) if per else None,
                 "slowest_folders": sorted(folders, key=lambda f: -f["seconds"] / max(1, f["boundaries"]))[:3],
                 "slowest": {k: slowest[k] for k in ("draw", "folder", "seconds", "boundaries", "content", "width",
                                                       "frame_height", "bits_per_pixel")} if slowest else None}
    # Per draw: the main figures, to show their spread.
    per_draw = {}
    for draw in s["draws"]:
        rs = [r for r in records if r["draw"] == draw]
        fs = [f for f in folders if f["draw"] == draw]
        sub = summarise_light(rs)
        sub["folders"] = len(fs)
        per_draw[draw] = sub
    s["per_draw"] = per_draw
    return s


def summarise_light(records):
    def verdict(r):
        return r["judged"]["verdict"] if r["judged"] else None
    line = [r for r in records if r["camera"] == "line-scan"]
    clean = [r for r in line if r["label"]["truth"] == "clean" and not r["label"]["scene_edge"]]
    strong = [r for r in line if r["label"]["variant"] in STRONG and r["label"]["visibility"] == "clear"]
    subtle = [r for r in line if r["label"]["variant"] in SUBTLE and r["label"]["visibility"] == "clear"]
    edges = [r for r in line if r["label"]["scene_edge"]]
    found = [r for r in line if r["label"]["variant"] and r["label"]["visibility"] in ("clear", "faint")
             and verdict(r) == "suspicious"]

    def rate(rs, pred):
        return ratio(sum(1 for r in rs if pred(r)), len(rs))
    return {"boundaries": len(records), "clean": len(clean),
            "false_alarm_rate": rate(clean, lambda r: verdict(r) == "suspicious"),
            "strong_clear_rate": rate(strong, lambda r: verdict(r) == "suspicious"),
            "subtle_clear_rate": rate(subtle, lambda r: verdict(r) == "suspicious"),
            "scene_edge_rate": rate(edges, lambda r: verdict(r) == "suspicious"),
            "cause_right_rate": rate(found, lambda r: cause_right(r["label"], r["judged"]))}


def fmt(rate):
    return "-" if rate is None else "%.2f" % rate


def print_tables(s, markdown, file=sys.stdout):
    out = []

    def table(header, rows):
        if markdown:
            out.append("| " + " | ".join(header) + " |")
            out.append("|" + "|".join("---" for _ in header) + "|")
            for row in rows:
                out.append("| " + " | ".join(str(c) for c in row) + " |")
        else:
            widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]
            for row in [header] + rows:
                out.append("  ".join(str(c).ljust(w) for c, w in zip(row, widths)))
        out.append("")

    out.append("Draws %s: %d boundaries in %d folders; %d not judged, %d judged at rows no label has%s." % (
        ", ".join(s["draws"]), s["boundaries"], s["folders"], s["not_judged"], s["unlabelled"],
        "; errors in %d folders" % len(s["errors"]) if s["errors"] else ""))
    out.append("")
    rows = []
    for variant in VARIANT_ORDER:
        d = s["detection"][variant]
        found_any = d["clear"]["found"] + d["faint"]["found"]
        exact = "" if variant.split()[0] not in ("lost", "shift") else fmt(
            ratio(d["clear"]["figures_right"] + d["faint"]["figures_right"], found_any))
        rows.append([variant,
                     "%s (%d/%d)" % (fmt(d["clear"]["rate"]), d["clear"]["found"], d["clear"]["n"]),
                     "%s (%d/%d)" % (fmt(d["faint"]["rate"]), d["faint"]["found"], d["faint"]["n"]),
                     str(d["invisible"]["n"]),
                     "%s" % fmt(ratio(d["clear"]["cause_right"] + d["faint"]["cause_right"], found_any)), exact])
    for name, key in (("strong faults, clear", "strong_clear"), ("subtle faults, clear", "subtle_clear")):
        g = s[key]
        rows.append([name, "%s (%d/%d)" % (fmt(g["rate"]), g["found"], g["n"]), "", "", "", ""])
    c = s["cause_right"]
    rows.append(["cause right (all found)", "", "", "", "%s (%d/%d)" % (fmt(c["rate"]), c["right"], c["found"]), ""])
    table(["fault", "found: clear", "found: faint", "invisible (not counted)", "cause right",
           "lines / px right"], rows)
    rows = []
    for kind in KINDS + ["all"]:
        a = s["false_alarms"][kind]
        k = s["found_by_kind"][kind]
        rows.append([kind, a["n"], a["alarms"], fmt(a["rate"]),
                     "%s (%d/%d)" % (fmt(k["clear"]["rate"]), k["clear"]["found"], k["clear"]["n"]),
                     "%s (%d/%d)" % (fmt(k["faint"]["rate"]), k["faint"]["found"], k["faint"]["n"])])
    e = s["scene_edges"]
    rows.append(["scene edge on a clean boundary", e["n"], e["suspicious"], fmt(e["rate"]), "", ""])
    table(["content kind", "clean", "suspicious", "false alarm rate", "faults found: clear", "faults found: faint"],
          rows)
    nc = s["not_continuous"]
    table(["camera", "boundaries", "not continuous", "suspicious"],
          [["line-scan", nc["line_scan_n"], nc["line_scan"], ""],
           ["area", nc["area_n"], "%d (%s)" % (nc["area"], fmt(nc["area_rate"])), nc["area_suspicious"]]])
    t = s["time"]
    if t["median_s"] is not None:
        out.append("Time per folder: median %.3f s, largest %.3f s; per boundary the slowest folder %.1fx the "
                   "median folder." % (t["median_s"], t["max_s"], t["max_over_median_per_boundary"]))
        if t["slowest_per_mb"]:
            slow = t["slowest_per_mb"]
            out.append("Per megabyte of images (the %d folders of %.0f MB or more): median %.1f ms; the slowest "
                       "%.1fx the median (%s/%s, %d x %d, %d bits, %s, %.1f MB in %.3f s)." % (
                           t["big_folders"], BIG_FOLDER_MB, t["median_per_mb_s"] * 1e3, t["max_over_median_per_mb"],
                           slow["draw"], slow["folder"], slow["width"], slow["frame_height"], slow["bits_per_pixel"],
                           slow["content"], slow["megabytes"], slow["seconds"]))
        out.append("")
        out.append("The slowest per boundary:")
        out.append("")
        rows = []
        for f in t["slowest_folders"]:
            per = f["seconds"] / max(1, f["boundaries"]) / t["median_per_boundary_s"]
            rows.append([f["draw"] + "/" + f["folder"], "%d x %d, %d bits" % (
                f["width"], f["frame_height"], f["bits_per_pixel"]), f["content"], f["boundaries"],
                "%.3f" % f["seconds"], "%.1f" % per])
        table(["folder", "size", "content", "boundaries", "seconds", "per boundary / median"], rows)
    if len(s["per_draw"]) > 1:
        rows = []
        for draw, d in s["per_draw"].items():
            rows.append([draw, d["boundaries"], fmt(d["false_alarm_rate"]), fmt(d["strong_clear_rate"]),
                         fmt(d["subtle_clear_rate"]), fmt(d["scene_edge_rate"]), fmt(d["cause_right_rate"])])
        table(["draw", "boundaries", "false alarms", "strong clear found", "subtle clear found",
               "scene edges suspicious", "cause right"], rows)
    if s["causes_given"]:
        rows = [[truth, ", ".join("%s %d" % (k, v) for k, v in sorted(causes.items(), key=lambda kv: -kv[1]))]
                for truth, causes in sorted(s["causes_given"].items())]
        table(["fault (found)", "causes given"], rows)
    for error in s["errors"][:10]:
        out.append("error: %s/%s: %s" % (error["draw"], error["folder"], error["error"]))
    print("\n".join(out), file=file)


def write_doc(args, s):
    """The page of the judge's figures on the corpus, with the command that made it."""
    version = subprocess.run([args.program, "--version"], stdout=subprocess.PIPE).stdout.decode().strip().split("\n")[0]
    seeds = []
    generators = set()
    for draw in args.draws:
        try:
            with open(os.path.join(draw, "draw.json"), encoding="utf-8") as f:
                made = json.load(f)
            seeds.append(str(made["seed"]))
            generators.add(made.get("generator", "?"))
        except (OSError, ValueError, KeyError):
            seeds.append(os.path.basename(os.path.normpath(draw)))
    here = os.path.relpath(os.path.abspath(__file__))
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "describe", "--always",
                             "--dirty"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
    with open(args.doc, "w", encoding="utf-8") as f:
        f.write("# The boundary judge on the labelled corpus\n\n")
        f.write("`%s`, built from commit %s, on draws of the corpus of\n`bench/inspect/corpus` (seeds %s; "
                "generator %s). Seeds 101 to 104 are held out: never used\nfor tuning the judge. What the corpus "
                "holds, how each boundary is labelled and what counts as found:\n"
                "`bench/inspect/corpus/README.md`. Made with:\n\n" % (
                    version, commit or "?", ", ".join(seeds), ", ".join(sorted(generators))))
        f.write("    for seed in %s; do\n" % " ".join(seeds))
        f.write("      /usr/bin/python3 bench/inspect/corpus/generate.py --seed $seed --out build/corpus/seed-$seed "
                "--reuse\n    done\n")
        f.write("    /usr/bin/python3 %s --program %s \\\n      %s%s \\\n      --doc %s\n\n" % (
            here, os.path.relpath(args.program), " ".join(os.path.relpath(d) for d in args.draws),
            " --repeat %d" % args.repeat if args.repeat > 1 else "", os.path.relpath(args.doc)))
        f.write("Found: the verdict \"suspicious\". Faint faults are those whose step at the boundary does not "
                "stand\n1.5 times above the largest natural step within 16 rows (below the smallest, for a "
                "repeated line);\ninvisible ones (the image equal to a clean one within 0.3 levels) are not "
                "counted. Strong faults:\n3 and 12 lost lines, repeated lines, shifts of 2 and 8 px, gain 5 and "
                "20 %, offsets 10 and 30, torn\nframes; subtle: 1 lost line, 1 px, 2 %, 3 levels. Times are of "
                "the machine and moment of the run.\n\n")
        print_tables(s, True, file=f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="the overlap-inspect binary")
    parser.add_argument("draws", nargs="+", help="draw folders made by generate.py")
    parser.add_argument("--json", help="write the summary (and every boundary's result) here")
    parser.add_argument("--markdown", action="store_true", help="print the tables as markdown")
    parser.add_argument("--repeat", type=int, default=1, help="runs per folder; the fastest is timed")
    parser.add_argument("--doc", help="write the markdown page of the results (bench/judge-corpus.md) here")
    args = parser.parse_args()
    for draw in args.draws:
        if not os.path.isdir(draw):
            sys.exit("score.py: %s: no such draw (make it with generate.py)" % draw)
    records, folders = score(os.path.abspath(args.program), args.draws, args.repeat)
    s = summarise(records, folders)
    print_tables(s, args.markdown)
    if args.doc:
        write_doc(args, s)
    if args.json:
        s["records"] = [{"draw": r["draw"], "folder": r["folder"], "camera": r["camera"], "content": r["content"],
                         "label": r["label"], "judged": r["judged"]} for r in records]
        s["folder_times"] = folders
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(s, f, indent=1)


if __name__ == "__main__":
    main()
