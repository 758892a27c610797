"""Compares a shipped library's export table with the functions its interface headers mark for
export (GRIX_API, GRIXIPL2_API), so that no inner function of the library is exported and no
declared one is missing.

    check_exports.py nm|objdump TOOL LIBRARY HEADER...

nm: `nm -D --defined-only` of an ELF shared library; objdump: `objdump -p` of a Windows DLL.
"""
import re
import subprocess
import sys

EXPORT_MACROS = ("GRIX_API", "GRIXIPL2_API")


def declared_names(header_paths):
    names = set()
    for path in header_paths:
        with open(path) as f:
            text = f.read()
        # The export macros' own definitions and the comments are not declarations.
        text = re.sub(r"//[^\n]*", "", text)
        text = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
        for macro in EXPORT_MACROS:
            names.update(re.findall(r"\b%s\b[^;(]*?\b(\w+)\s*\(" % macro, text))
    return names


def elf_exports(nm, library):
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def dll_exports(objdump, library):
    out = subprocess.run([objdump, "-p", library], check=True, capture_output=True, text=True).stdout
    names = set()
    in_table = False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
        elif in_table:
            entry = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not entry:
                break
            names.add(entry.group(1))
    return names


def main(argv):
    if len(argv) < 5 or argv[1] not in ("nm", "objdump"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    kind, tool, library, headers = argv[1], argv[2], argv[3], argv[4:]
    expected = declared_names(headers)
    exported = elf_exports(tool, library) if kind == "nm" else dll_exports(tool, library)
    # An empty side means the headers or the tool's output are no longer read right.
    if not expected:
        print("no exported declarations found in " + ", ".join(headers))
        return 1
    if not exported:
        print("no export table read from %s with %s" % (library, tool))
        return 1
    problems = []
    if exported - expected:
        problems.append("exported but not declared for export: " + ", ".join(sorted(exported - expected)))
    if expected - exported:
        problems.append("declared for export but not exported: " + ", ".join(sorted(expected - exported)))
    if problems:
        print("%s:\n  %s" % (library, "\n  ".join(problems)))
        return 1
    print("%s exports its %d declared functions and nothing else" % (library, len(expected)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
