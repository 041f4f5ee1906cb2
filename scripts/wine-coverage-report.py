#!/usr/bin/env python3
"""Prints the coverage of the Windows-only sources from a coverage build's counters.

usage: wine-coverage-report.py BUILD_DIR SRC_DIR [--lines] [--limits FILE]

With --lines, the numbers of the lines never run are listed under each file. With --limits, the lines
that file lists as Wine's limits are left out of a second figure, that of the lines Wine can run.

Windows-only: everything in a win32/ folder under SRC_DIR. A line or a
function counts as run when any program of the build ran it (headers are seen by several objects).
"""
import json
import os
import re
import subprocess
import sys
import tempfile


def windows_only(path, src):
    rel = os.path.relpath(path, src)
    if rel.startswith(".."):
        return None
    if rel.endswith("_windows.cpp") or "/win32/" in "/" + rel:
        return rel
    return None


def read_limits(path):
    """{rel: set of line numbers} from a limits file: FILE LINES... -- WHY."""
    limits = {}
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].split("--", 1)[0].split()
            if not line:
                continue
            nums = limits.setdefault(line[0], set())
            for part in line[1:]:
                lo, _, hi = part.partition("-")
                nums.update(range(int(lo), int(hi or lo) + 1))
    return limits


def main():
    build, src = (os.path.abspath(a) for a in sys.argv[1:3])
    show_lines = "--lines" in sys.argv[3:]
    limits = {}
    if "--limits" in sys.argv[3:]:
        limits = read_limits(sys.argv[sys.argv.index("--limits") + 1])
    notes = []
    for d, _, files in os.walk(os.path.join(build, "src")):
        notes += [os.path.join(d, f) for f in files if f.endswith(".gcno")]
    unread = []  # gcov's complaints about counter files
    lines = {}  # rel -> {line: count}
    funcs = {}  # rel -> {(start, name): count}
    gcov = os.environ.get("GCOV", "x86_64-w64-mingw32-gcov")
    with tempfile.TemporaryDirectory() as tmp:
        for note in sorted(notes):
            run = subprocess.run([gcov, "--json-format", "--stdout", note], cwd=tmp, capture_output=True, text=True)
            out = run.stdout
            # A counter file cut short (a program killed while writing it) loses every count in it.
            unread += [l for l in run.stderr.splitlines() if re.search(r"corrupt|mismatch|overflow", l)]
            for doc in out.splitlines():
                doc = doc.strip()
                if not doc.startswith("{"):
                    continue
                doc = json.loads(doc)
                cwd = doc.get("current_working_directory", os.path.dirname(note))
                for f in doc.get("files", []):
                    path = f["file"]
                    if not os.path.isabs(path):
                        path = os.path.join(cwd, path)
                    rel = windows_only(os.path.normpath(path), src)
                    if not rel:
                        continue
                    ls = lines.setdefault(rel, {})
                    for ln in f.get("lines", []):
                        ls[ln["line_number"]] = ls.get(ln["line_number"], 0) + ln["count"]
                    fs = funcs.setdefault(rel, {})
                    for fn in f.get("functions", []):
                        key = (fn["start_line"], fn.get("demangled_name", fn["name"]))
                        fs[key] = fs.get(key, 0) + fn["execution_count"]
    total_run = total = func_run = func_total = 0
    for rel in sorted(lines):
        ls = lines[rel]
        run = sum(1 for c in ls.values() if c > 0)
        total_run += run
        total += len(ls)
        fs = funcs.get(rel, {})
        func_total += len(fs)
        func_run += sum(1 for c in fs.values() if c > 0)
        print(f"{rel:60s} {run:5d} / {len(ls):5d}")
        if show_lines and run < len(ls):
            print("    lines never run: " + " ".join(str(n) for n, c in sorted(ls.items()) if c == 0))
        for (start, name), c in sorted(fs.items()):
            if c == 0:
                print(f"    never run: {short(name)} (line {start})")
    for l in unread:
        print(f"unreadable counters: {l}")
    pct = 100.0 * total_run / total if total else 0.0
    print(f"total: {total_run} of {total} lines run ({pct:.1f} %), {func_run} of {func_total} functions")
    if limits:
        left_out = 0
        for rel, nums in sorted(limits.items()):
            ls = lines.get(rel, {})
            for n in sorted(nums):
                if n not in ls:
                    continue
                if ls[n] > 0:
                    print(f"listed as Wine's limit but run: {rel}:{n}")
                else:
                    left_out += 1
        can = total - left_out
        pct = 100.0 * total_run / can if can else 0.0
        print(f"of the lines Wine can run: {total_run} of {can} ({pct:.1f} %), {left_out} lines of Wine's limits left out")


def short(name):
    # Shorter names for the string types and without the project's namespace.
    name = re.sub(r"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string", name)
    name = re.sub(r"std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >",
                  "std::wstring", name)
    return re.sub(r"\bombrix::", "", name)


if __name__ == "__main__":
    main()
