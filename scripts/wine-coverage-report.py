#!/usr/bin/env python3
"""Prints the coverage of the Windows-only sources from a coverage build's counters.

usage: wine-coverage-report.py BUILD_DIR SRC_DIR [--lines]

With --lines, the numbers of the lines never run are listed under each file.

Windows-only: the *_windows.cpp files and everything in a win32/ folder under SRC_DIR. A line or a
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


def main():
    build, src = (os.path.abspath(a) for a in sys.argv[1:3])
    show_lines = "--lines" in sys.argv[3:]
    notes = []
    for d, _, files in os.walk(os.path.join(build, "src")):
        notes += [os.path.join(d, f) for f in files if f.endswith(".gcno")]
    lines = {}  # rel -> {line: count}
    funcs = {}  # rel -> {(start, name): count}
    gcov = os.environ.get("GCOV", "x86_64-w64-mingw32-gcov")
    with tempfile.TemporaryDirectory() as tmp:
        for note in sorted(notes):
            out = subprocess.run([gcov, "--json-format", "--stdout", note], cwd=tmp,
                                 capture_output=True, text=True).stdout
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
    pct = 100.0 * total_run / total if total else 0.0
    print(f"total: {total_run} of {total} lines run ({pct:.1f} %), {func_run} of {func_total} functions")


def short(name):
    # Shorter names for the string types and without the project's namespace.
    name = re.sub(r"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string", name)
    name = re.sub(r"std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >",
                  "std::wstring", name)
    return re.sub(r"\bombrix::", "", name)


if __name__ == "__main__":
    main()
