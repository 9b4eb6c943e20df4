#!/usr/bin/env python3
"""The DEPS check on small trees of its own: what it reports and what it lets pass."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_deps.py")

# A tree that passes: core, framework on core, framework/gtk (a library of its own) on
# both, shell on all three. Each case below changes some of its files.
CLEAN = {
    "src/CMakeLists.txt": "set(QUILLORA_SUBSYSTEMS\n  core framework shell)\n",
    "src/core/CMakeLists.txt": "quillora_add_subsystem(core SOURCES log.cpp DEPS fmt::fmt)\n",
    "src/core/log.h": "#pragma once\n#include <string>\n",
    "src/core/log.cpp": '#include "core/log.h"\n',
    "src/framework/CMakeLists.txt": ("# The headless half.\n"
                                     "quillora_add_subsystem(framework\n  SOURCES app.cpp\n"
                                     "  DEPS quillora_core PkgConfig::GLIB)\n"),
    "src/framework/app.h": '#pragma once\n#include "core/log.h"\n',
    "src/framework/app.cpp": '#include "framework/app.h"\n',
    "src/framework/gtk/CMakeLists.txt": ("add_library(quillora_framework_gtk STATIC window.cpp)\n"
                                         "target_link_libraries(quillora_framework_gtk\n"
                                         "  PUBLIC quillora_core quillora_framework PRIVATE PkgConfig::GTK3)\n"),
    "src/framework/gtk/window.cpp": '#include "framework/app.h"\n#include "core/log.h"\n#include <gtk/gtk.h>\n',
    "src/shell/CMakeLists.txt": ("quillora_add_subsystem(shell SOURCES run.cpp\n"
                                 "  DEPS quillora_core quillora_framework quillora_framework_gtk quillora_pages)\n"),
    "src/shell/run.cpp": ('#include "shell/run.h"\n#include "core/log.h"\n'
                          '#include "framework/gtk/window.h"\n#  include "framework/app.h"\n'),
    "src/shell/run.h": "#pragma once\n",
}

CASES = [
    # (name, files changed, exit code, lines the output must hold)
    ("a clean tree passes", {}, 0, ["every folder's DEPS names exactly the folders it includes"]),
    ("an include of an undeclared folder", {
        "src/shell/CMakeLists.txt": "quillora_add_subsystem(shell SOURCES run.cpp\n"
                                    "  DEPS quillora_framework quillora_framework_gtk)\n",
    }, 1, ['src/shell/run.cpp:2: includes "core/log.h", but src/shell/CMakeLists.txt does not name quillora_core in DEPS']),
    ("a declared folder nothing includes", {
        "src/framework/gtk/window.cpp": '#include "framework/app.h"\n',
    }, 1, ["src/framework/gtk/CMakeLists.txt: DEPS names quillora_core, but no source of src/framework/gtk/ "
           "includes a header of src/core/"]),
    ("the nested library is told from its parent", {
        "src/shell/CMakeLists.txt": "quillora_add_subsystem(shell SOURCES run.cpp\n"
                                    "  DEPS quillora_core quillora_framework)\n",
    }, 1, ['src/shell/run.cpp:3: includes "framework/gtk/window.h", but src/shell/CMakeLists.txt does not name '
           'quillora_framework_gtk in DEPS']),
    ("system, commented and own includes are not read", {
        "src/core/log.cpp": ('#include "core/log.h"\n#include "log.h"\n#include <gtk/gtk.h>\n'
                             '// #include "shell/run.h"\n/* #include "framework/app.h"\n */\n'),
    }, 0, []),
    ("an angle include of a header of ours is read", {
        "src/core/log.cpp": '#include "core/log.h"\n#include <framework/app.h>\n',
    }, 1, ['src/core/log.cpp:2: includes <framework/app.h>, but src/core/CMakeLists.txt does not name '
           'quillora_framework in DEPS']),
    ("a quoted include is found beside its file first", {
        "src/framework/app.cpp": '#include "framework/app.h"\n#include "../shell/run.h"\n',
        "src/framework/gtk/window.cpp": ('#include "../app.h"\n#include "../../core/log.h"\n'
                                         '#include <gtk/gtk.h>\n'),
    }, 1, ['src/framework/app.cpp:2: includes "../shell/run.h", but src/framework/CMakeLists.txt does not name '
           'quillora_shell in DEPS']),
    ("a NEVER folder is refused in DEPS and in every include form", {
        "src/shell/CMakeLists.txt": ("quillora_add_subsystem(shell SOURCES run.cpp\n"
                                     "  DEPS quillora_core quillora_framework quillora_framework_gtk quillora_pages\n"
                                     "  NEVER framework/gtk)\n"),
        "src/shell/main.cpp": '#include <framework/gtk/window.h>\n',
        "src/framework/gtk/window.h": "#pragma once\n",
    }, 1, ['src/shell/run.cpp:3: includes "framework/gtk/window.h", which src/shell/CMakeLists.txt forbids '
           "(NEVER framework/gtk)",
           "src/shell/main.cpp:1: includes <framework/gtk/window.h>, which src/shell/CMakeLists.txt forbids "
           "(NEVER framework/gtk)",
           "src/shell/CMakeLists.txt: DEPS names quillora_framework_gtk, which its NEVER framework/gtk forbids"]),
    ("a NEVER header leaves the rest of its folder allowed", {
        "src/shell/CMakeLists.txt": ("quillora_add_subsystem(shell SOURCES run.cpp\n"
                                     "  DEPS quillora_core quillora_framework quillora_framework_gtk quillora_pages\n"
                                     "  NEVER framework/app.h)\n"),
        "src/shell/main.cpp": '#include "framework/application.h"\n',
        "src/framework/application.h": "#pragma once\n",
    }, 1, ['src/shell/run.cpp:4: includes "framework/app.h", which src/shell/CMakeLists.txt forbids '
           "(NEVER framework/app.h)"]),
    ("a NEVER path src/ does not hold", {
        "src/core/CMakeLists.txt": "quillora_add_subsystem(core SOURCES log.cpp DEPS fmt::fmt NEVER frameworks)\n",
    }, 1, ["src/core/CMakeLists.txt: NEVER names frameworks, which src/ does not hold"]),
    ("a link up the layer order", {
        "src/core/CMakeLists.txt": "quillora_add_subsystem(core SOURCES log.cpp DEPS quillora_shell)\n",
        "src/core/log.cpp": '#include "core/log.h"\n#include "shell/run.h"\n',
    }, 1, ["src/core/CMakeLists.txt: quillora_core links quillora_shell, which is not below it in the layer order "
           "(QUILLORA_SUBSYSTEMS)"]),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)


class CheckDepsTest(unittest.TestCase):
    def test_cases(self):
        for name, changes, code, lines in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**CLEAN, **changes})
                run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                output = run.stdout.splitlines()
                for line in lines:
                    self.assertIn(line, output)
                problems = [l for l in output if l.startswith("src/")]
                self.assertEqual(len(problems), len(lines) if code else 0, run.stdout)


if __name__ == "__main__":
    unittest.main()
