#!/usr/bin/env python3
"""The layer check against trees with one include planted in each: it must fail exactly where
the include reaches up a layer, and name the file."""

import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

# (file that includes, what it includes, the file included, whether the check must pass)
CASES = [
    ("engine/Amp.cpp", '"../panel/Editor.h"', "panel/Editor.h", False),
    ("engine/dsp/native/Kernel.cpp", '"../Stage.h"', "engine/dsp/Stage.h", False),
    ("engine/dsp/Stage.cpp", '"../Amp.h"', "engine/Amp.h", False),
    ("session/State.cpp", '"plugin/Processor.h"', "plugin/Processor.h", False),
    ("plugin/Processor.cpp", '"panel/Editor.h"', "panel/Editor.h", False),
    ("app/Window.cpp", '"tools/render/Render.h"', "tools/render/Render.h", False),
    ("panel/Editor.cpp", '"../plugin/Processor.h"', "plugin/Processor.h", True),
    ("session/State.cpp", '"engine/Tuner.h"', "engine/Tuner.h", True),
    ("engine/dsp/Stage.cpp", '"native/Kernel.h"', "engine/dsp/native/Kernel.h", True),
    ("engine/Amp.cpp", "<juce_gui_basics/juce_gui_basics.h>", None, True),
    ("tests/PanelTests.cpp", '"panel/Editor.h"', "panel/Editor.h", True),
]

failures = 0
for including, included, target, passes in CASES:
    with tempfile.TemporaryDirectory() as root:
        for path, text in ((including, f"#include {included}\n"), (target, "#pragma once\n")):
            if path is None:
                continue
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as file:
                file.write(text)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        if (run.returncode == 0) != passes or (not passes and including not in run.stdout):
            failures += 1
            print(f"{including} including {included}: expected {'pass' if passes else 'failure'}, got exit {run.returncode}\n{run.stdout}")

print(f"{len(CASES) - failures} of {len(CASES)} planted includes judged right")
sys.exit(1 if failures else 0)
