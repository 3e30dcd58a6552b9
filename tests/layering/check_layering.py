#!/usr/bin/env python3
"""Checks the layers of the source tree: a file under src/ may include headers of its own folder
and of the folders its layer stands on, and nothing else of ours; so may a program under apps/.

    base                  nothing of ours
    net                   base
    accounts              base
    mailauth              accounts, net, base
    smtp, relay           mailauth, accounts, net, base
    pop3, imap, web       accounts, net, base
    settings              relay, smtp, pop3, mailauth, accounts, net, base
    engine                settings and everything below it
    controls              nothing of ours (plain widgets)
    console               engine and everything below it, controls
    apps/larkspan         anything (the console program)
    apps/larkspand        everything under src/ but console/ and controls/
    apps/larkspanctl      everything under src/ but engine/, console/ and controls/

An include is resolved as the compiler would find it: beside the including file first, then
under src/. A folder under src/ without a rule here is an error too, so that a new folder is
placed in the layers when it is made.

Usage: check_layering.py [REPOSITORY_ROOT]   (default: the repository this script is in)
Prints every forbidden include as "file:line: ..." and exits with 1 when there is one.
"""
import os
import re
import sys

SERVER = {"base", "net", "accounts", "mailauth", "smtp", "pop3", "imap", "relay", "web", "settings", "engine"}
ALLOWED = {
    "base": set(),
    "net": {"base"},
    "accounts": {"base"},
    "mailauth": {"accounts", "net", "base"},
    "smtp": {"mailauth", "accounts", "net", "base"},
    "pop3": {"accounts", "net", "base"},
    "imap": {"accounts", "net", "base"},
    "web": {"accounts", "net", "base"},
    "relay": {"mailauth", "accounts", "net", "base"},
    "settings": {"relay", "smtp", "pop3", "mailauth", "accounts", "net", "base"},
    "engine": SERVER - {"engine"},
    "controls": set(),
    "console": SERVER | {"controls"},
    # The programs: the daemon never shows a window, and larkspanctl changes settings through
    # the settings interface, with or without a running server, never through the engine.
    "apps/larkspan": SERVER | {"controls", "console"},
    "apps/larkspand": SERVER,
    "apps/larkspanctl": SERVER - {"engine"},
}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def source_files(top):
    for folder, _, names in os.walk(top):
        for name in sorted(names):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(folder, name)


def place(path, root):
    """The layer of a path: "apps/<program>", a folder name under src/, or None outside both."""
    relative = os.path.relpath(os.path.realpath(path), os.path.realpath(root)).split(os.sep)
    if relative[0] == "apps" and len(relative) > 2:
        return "apps/" + relative[1]
    if relative[0] == "src" and len(relative) > 2:
        return relative[1]
    return None


def included_layer(header, including_file, root):
    """The layer of the file an include names, or None when it is not ours."""
    for base in (os.path.dirname(including_file), os.path.join(root, "src")):
        candidate = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(candidate):
            return place(candidate, root)
    # Not found (a header not written yet, a misspelling): judged by the folder it names.
    first = header.replace("\\", "/").split("/")[0]
    if first and os.path.isdir(os.path.join(root, "src", first)):
        return first
    return None


def check(root):
    problems = []
    checked = 0
    for top in ("src", "apps"):
        for path in source_files(os.path.join(root, top)):
            checked += 1
            shown = os.path.relpath(path, root)
            layer = place(path, root)
            if layer is None:
                problems.append(f"{shown}: not inside a layer folder")
                continue
            if layer not in ALLOWED:
                folder = layer if layer.startswith("apps/") else f"src/{layer}"
                problems.append(f"{shown}: {folder}/ has no layer rule (add it to "
                                f"{os.path.basename(__file__)})")
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = included_layer(match.group(1), path, root)
                    if target is None or target == layer:
                        continue
                    if target not in ALLOWED.get(layer, set()):
                        problems.append(f"{shown}:{number}: {layer}/ must not include "
                                        f"{target}/ (#include {match.group(1)})")
    return checked, problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..")
    if not os.path.isdir(os.path.join(root, "src")):
        print(f"check_layering: no src/ folder under {root}", file=sys.stderr)
        return 2
    checked, problems = check(root)
    if checked == 0:
        print(f"check_layering: no source files under {root}", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} forbidden include(s) in {checked} files", file=sys.stderr)
        return 1
    print(f"layers hold: {checked} files checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
