#!/usr/bin/env python3
"""Fails when a source file includes a file from a layer above its own.

The layers, lowest first: engine/dsp/native, engine/dsp, engine, session, plugin, panel, and on
top app, tools and bench, which do not include one another. A file may include its own layer and
those below it. Includes in angle brackets (the framework, the system) are not ours and pass.
"""

import os
import re
import sys

LAYERS = [
    ("engine/dsp/native", 0),
    ("engine/dsp", 1),
    ("engine", 2),
    ("session", 3),
    ("plugin", 4),
    ("panel", 5),
    ("app", 6),
    ("tools", 6),
    ("bench", 6),
]
SUFFIXES = (".h", ".hpp", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def layer_of(path):
    """The layer a path relative to the root lies in, as (name, rank), or None outside them."""
    for name, rank in LAYERS:
        if path == name or path.startswith(name + "/"):
            return name, rank
    return None


def resolve(root, including, included):
    """The included file relative to the root: beside the including file first, then from the root."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), included))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    return os.path.normpath(included)


def check(root):
    faults = []
    for top in sorted({name.split("/")[0] for name, _ in LAYERS}):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                own = layer_of(path)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for included in INCLUDE.findall(text):
                    target = resolve(root, path, included)
                    theirs = layer_of(target)
                    if theirs is None or theirs[0] == own[0]:
                        continue
                    if theirs[1] >= own[1]:
                        faults.append(f"{path}: includes {included} from {theirs[0]}/, a layer not below {own[0]}/")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) reach up a layer")
        return 1
    print("every include stays within its layer or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
