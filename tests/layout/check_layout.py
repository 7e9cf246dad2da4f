#!/usr/bin/env python3
"""The rooms of the source tree and what each may include.

Each room is a folder with a library of its own; a file of a room may include
only the headers of the rooms below it.  Target-level include directories
make most upward includes fail to build already; this check also catches
an arrow that a target happens to reach through another library, and names
the file and line.

usage: check_layout.py SOURCE_DIR
"""
import pathlib
import re
import sys

# Room -> the header folders (plovex/<folder>/) it may include, besides its own.
BELOW = {
    "platform": set(),
    "engine": {"platform"},
    "patch": {"platform"},
    "analysis": {"platform", "patch"},
    "perform": {"platform", "engine", "patch", "analysis"},
    "output": {"platform", "engine", "patch", "analysis", "perform"},
    "render": {"platform", "engine", "patch", "analysis", "perform", "output"},
    "live": {"platform", "engine", "patch", "analysis", "perform", "output"},
    "plugin": {"platform", "engine", "patch", "analysis", "perform"},
    "cli": {"platform", "engine", "patch", "analysis", "perform", "output", "render", "live"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]plovex/([a-z]+)/')
# The module sees only the ABI header.
MODULE_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]plovex/(?!plovex\.h)')


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    faults = []
    for room, allowed in BELOW.items():
        for path in sorted((root / room).rglob("*")):
            if path.suffix not in {".h", ".cpp"}:
                continue
            for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                m = INCLUDE.match(line)
                if m and m.group(1) != room and m.group(1) not in allowed:
                    faults.append(f"{path.relative_to(root)}:{n}: {room} includes plovex/{m.group(1)}, a room above or beside it")
    for path in sorted((root / "Opcodes").glob("*")):
        if path.suffix in {".h", ".cpp"}:
            for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                if MODULE_INCLUDE.match(line):
                    faults.append(f"{path.relative_to(root)}:{n}: the module includes more than the ABI header")
    for f in faults:
        print(f)
    print(f"check_layout: {len(faults)} upward include(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
