#!/usr/bin/env python3
"""Checks that every src/ folder's DEPS names exactly the project folders its sources include.

usage: check_deps.py <source root>

A folder src/<name>/ with a CMakeLists.txt builds quillora_<name>; a folder below it with
a CMakeLists.txt of its own (src/framework/gtk/) builds quillora_<name>_<sub> and owns its
files. Every include form is read: a quoted include is found beside the including file
first ("../core/log.h", "log.h") and under src/ otherwise ("core/log.h"); an angle include
(<core/log.h>) is ours when src/ holds that header and third-party otherwise. The header
names the library of the deepest such folder that holds it; an include of the folder's
own library is left alone. A folder's declared libraries are the quillora_* names after
DEPS in its quillora_add_subsystem(...) call and those in target_link_libraries(<its
library> ...). A library that is not a src/ folder (the compiled pages) is not checked.

Beside DEPS, NEVER lists what the folder must never use: paths under src/ ("framework",
"platform/linux", "framework/app.h"), each a folder or a header. A source may include no
header at or under a NEVER path, and DEPS may name no library whose folder lies there.

It reports, file by file, each include of a folder that is not declared, each include and
each declared library that a NEVER forbids, each NEVER path that src/ does not hold, and
each declared folder that no source includes; and every declared link that goes up or
round the layer order (QUILLORA_SUBSYSTEMS in src/CMakeLists.txt, low to high). Exits 1
when it found anything.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc", ".in")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)
COMMENT = re.compile(r"#.*$", re.M)


def strip_cmake_comments(text):
    # Our CMake files put no '#' inside quoted arguments that matter here.
    return COMMENT.sub("", text)


def strip_c_comments(text):
    """Removes // and /* */ comments so that an include in a comment is not read."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            block = text[i:n if j < 0 else j + 2]
            out.append("\n" * block.count("\n"))
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def calls(text, function):
    """The argument lists of every call of `function` in a CMake file's text."""
    for match in re.finditer(r"\b%s\s*\(" % re.escape(function), text):
        depth, i = 1, match.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield text[match.end():i - 1].split()


def keyword_values(args, keyword, keywords):
    values, taking = [], False
    for arg in args:
        if arg in keywords:
            taking = arg == keyword
        elif taking:
            values.append(arg)
    return values


def folder_targets(src):
    """{relative folder: library name} for every folder of src/ with a CMakeLists.txt."""
    targets = {}
    for name in sorted(os.listdir(src)):
        top = os.path.join(src, name)
        if not os.path.isfile(os.path.join(top, "CMakeLists.txt")):
            continue
        targets[name] = "quillora_" + name
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            rel = os.path.relpath(dirpath, src).replace(os.sep, "/")
            if rel != name and "CMakeLists.txt" in filenames:
                targets[rel] = "quillora_" + rel.replace("/", "_")
    return targets


def owner_of(rel_path, targets):
    """The folder (a key of targets) that owns a path relative to src/, or None."""
    parts = rel_path.split("/")
    for count in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:count])
        if folder in targets:
            return folder
    return None


SUBSYSTEM_KEYWORDS = {"SOURCES", "DEPS", "NEVER"}


def declared_deps(folder_dir, library):
    """(the quillora_* libraries the folder declares, the paths its NEVER lists)."""
    text = strip_cmake_comments(open(os.path.join(folder_dir, "CMakeLists.txt"), encoding="utf-8").read())
    deps, never = [], []
    for args in calls(text, "quillora_add_subsystem"):
        if args and "quillora_" + args[0] == library:
            deps += keyword_values(args[1:], "DEPS", SUBSYSTEM_KEYWORDS)
            never += keyword_values(args[1:], "NEVER", SUBSYSTEM_KEYWORDS)
    for args in calls(text, "target_link_libraries"):
        if args and args[0] == library:
            deps += [a for a in args[1:] if a not in ("PUBLIC", "PRIVATE", "INTERFACE")]
    return [d for d in deps if d.startswith("quillora_")], never


def under(path, prefix):
    """Whether a path relative to src/ is `prefix` or lies below it."""
    return path == prefix or path.startswith(prefix + "/")


def included_path(src, including_dir, header, quoted):
    """The header an include names, relative to src/; None for one outside src/ (third-party)."""
    if quoted:
        beside = os.path.normpath(os.path.join(including_dir, header))
        if os.path.isfile(beside):
            rel = os.path.relpath(beside, src).replace(os.sep, "/")
            return None if rel.startswith("../") else rel
        return os.path.normpath(header).replace(os.sep, "/")
    return header if os.path.isfile(os.path.join(src, header)) else None


def layer_order(src):
    path = os.path.join(src, "CMakeLists.txt")
    if not os.path.isfile(path):
        return []
    text = strip_cmake_comments(open(path, encoding="utf-8").read())
    match = re.search(r"set\(\s*QUILLORA_SUBSYSTEMS\s+([^)]*)\)", text)
    return match.group(1).split() if match else []


def check(root):
    """Returns the list of problems found, each one line of text."""
    src = os.path.join(root, "src")
    targets = folder_targets(src)
    library_folder = {library: folder for folder, library in targets.items()}
    problems = []
    uses = {folder: set() for folder in targets}
    declared, never = {}, {}
    for folder, library in targets.items():
        deps, never[folder] = declared_deps(os.path.join(src, folder), library)
        declared[folder] = [library_folder[d] for d in deps if d in library_folder]
        for path in never[folder]:
            if not os.path.exists(os.path.join(src, path)):
                problems.append(f"src/{folder}/CMakeLists.txt: NEVER names {path}, which src/ does not hold")
        for other in declared[folder]:
            forbidden = [path for path in never[folder] if under(other, path)]
            if forbidden:
                problems.append(f"src/{folder}/CMakeLists.txt: DEPS names {targets[other]}, "
                                f"which its NEVER {forbidden[0]} forbids")

    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for filename in sorted(filenames):
            if not filename.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, filename)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            folder = owner_of(rel, targets)
            if folder is None:
                continue
            text = strip_c_comments(open(path, encoding="utf-8", errors="replace").read())
            for match in INCLUDE.finditer(text):
                quoted = match.group(1) is not None
                written = f'"{match.group(1)}"' if quoted else f"<{match.group(2)}>"
                header = included_path(src, dirpath, match.group(1) if quoted else match.group(2), quoted)
                other = None if header is None else owner_of(header, targets)
                if other is None or other == folder:
                    continue
                uses[folder].add(other)
                line = text.count("\n", 0, match.start()) + 1
                forbidden = [path for path in never[folder] if under(header, path)]
                if forbidden:
                    problems.append(f"src/{rel}:{line}: includes {written}, which src/{folder}/CMakeLists.txt "
                                    f"forbids (NEVER {forbidden[0]})")
                elif other not in declared[folder]:
                    problems.append(f"src/{rel}:{line}: includes {written}, but src/{folder}/CMakeLists.txt "
                                    f"does not name {targets[other]} in DEPS")

    for folder in targets:
        for other in declared[folder]:
            if other not in uses[folder] and other != folder:
                problems.append(f"src/{folder}/CMakeLists.txt: DEPS names {targets[other]}, "
                                f"but no source of src/{folder}/ includes a header of src/{other}/")

    # The layer order: a folder links only folders listed before it (a nested library
    # sits at its folder's place, just after it).
    order = layer_order(src)
    rank = {}
    for index, name in enumerate(order):
        rank[name] = (index, 0)
    for folder in targets:
        top = folder.split("/")[0]
        if folder != top and top in rank:
            rank[folder] = (rank[top][0], 1)
    for folder in targets:
        for other in declared[folder]:
            if folder in rank and other in rank and rank[other] >= rank[folder] and other != folder:
                problems.append(f"src/{folder}/CMakeLists.txt: {targets[folder]} links {targets[other]}, "
                                f"which is not below it in the layer order (QUILLORA_SUBSYSTEMS)")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} dependency problem(s)")
        return 1
    print("every folder's DEPS names exactly the folders it includes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
