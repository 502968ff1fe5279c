#!/usr/bin/env python3
"""Checks the Markdown pages a reader follows.

    check-doc-links.py links ROOT     every relative link of every page under
                                      ROOT leads to a file there, and a
                                      #fragment to a heading of that page
    check-doc-links.py facts PAGE...  each copy of a fact, a block
                                      <!-- fact: NAME, as HOME states it -->
                                      ... <!-- /fact -->, says word for word
                                      what the block <!-- fact: NAME --> of
                                      its HOME page says

Prints one line per fault and exits 1 on any.
"""
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```")
FACT = re.compile(r"<!-- fact: ([a-z0-9-]+)(?:, as (\S+) states it)? -->\n(.*?)<!-- /fact -->", re.S)


def prose(text):
    """The page without its code blocks, where a bracket is code, not a link."""
    out, inside = [], False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            out.append(line)
    return "\n".join(out)


def anchors(text):
    """The fragments of a page's headings, as a Markdown renderer makes them."""
    found = set()
    for line in prose(text).splitlines():
        if line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            title = re.sub(r"[^\w\- ]", "", title)
            found.add(title.replace(" ", "-"))
    return found


def check_links(root):
    faults = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            page = os.path.join(folder, name)
            with open(page, encoding="utf-8") as f:
                text = f.read()
            for target in LINK.findall(prose(text)):
                if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                    continue
                path, _, fragment = target.partition("#")
                resolved = os.path.abspath(os.path.join(folder, path))
                shown = os.path.relpath(page, root)
                inside = os.path.commonpath([resolved, os.path.abspath(root)]) == os.path.abspath(root)
                if not inside or not os.path.exists(resolved):
                    faults.append(f"{shown}: the link {target} leads to no file of {root}")
                elif fragment and resolved.endswith(".md"):
                    with open(resolved, encoding="utf-8") as f:
                        if fragment not in anchors(f.read()):
                            faults.append(f"{shown}: the link {target} leads to no heading of {path}")
    return faults


def check_facts(pages):
    homes, copies = {}, []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            for name, home, text in FACT.findall(f.read()):
                if home:
                    copies.append((page, name, home, text))
                else:
                    homes[(os.path.normpath(page), name)] = text
    faults = []
    for page, name, home, text in copies:
        # A copy names its home from the top of the tree it lies in.
        candidates = [k for k in homes if k[1] == name and k[0].endswith(os.path.normpath(home))]
        if not candidates:
            faults.append(f"{page}: the fact {name} has no home in {home}")
        elif homes[candidates[0]] != text:
            faults.append(f"{page}: the fact {name} differs from its home, {home}; copy it from there again")
    return faults


def main(argv):
    if len(argv) >= 2 and argv[0] == "links":
        faults = check_links(argv[1])
    elif len(argv) >= 2 and argv[0] == "facts":
        faults = check_facts(argv[1:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
