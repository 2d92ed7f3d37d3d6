#!/usr/bin/env python3
"""Every image, font and style sheet that a QML document or our style sheet
names must be in the resource tree the program is built with.

usage: check_resources.py <generated qml.qrc> <qml folder>
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

# A resource path as the documents write it, possibly after "qrc:/" or "../".
REFERENCE = re.compile(r'(?:images|font|css)/[^"\'()\\]+?\.(?:png|jpe?g|gif|ttf|css)')


def resource_paths(qrc):
    root = ElementTree.parse(qrc).getroot()
    return {entry.get("alias") or entry.text for entry in root.iter("file")}


def references(folder):
    found = {}
    sources = list(folder.glob("*.qml")) + list(folder.glob("*.js")) + list(folder.glob("css/*.css"))
    for source in sources:
        for match in REFERENCE.finditer(source.read_text(encoding="utf-8")):
            found.setdefault(match.group(0), set()).add(source.name)
    return found, sources


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    available = resource_paths(sys.argv[1])
    found, sources = references(pathlib.Path(sys.argv[2]))
    if not sources or not found:
        print("no documents or no references found: wrong folder?", file=sys.stderr)
        return 1
    missing = {path: users for path, users in found.items() if path not in available}
    for path, users in sorted(missing.items()):
        print(f"missing from the resources: {path} (named in {', '.join(sorted(users))})")
    for document in ("main.qml",):
        if document not in available:
            print(f"missing from the resources: {document}")
            missing[document] = set()
    if missing:
        return 1
    print(f"{len(found)} referenced files, all in the resources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
