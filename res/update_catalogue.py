#!/usr/bin/env python3
"""Replace or insert whole <context> blocks in tr_en.ts and tr_zh.ts.

Usage: update_catalogue.py TEXTS.json   (or - for standard input)

TEXTS.json maps a context name to a list of [chinese source, english] pairs:
    {"AboutDialog": [["关于", "About"], ...], ...}
tr_en.ts gets the English, tr_zh.ts each source as its own translation. Only
the named contexts are touched; every other block stays byte for byte where it
is. A new context goes before the first one whose name sorts after it.
"""
import json
import os
import re
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
CONTEXT_RE = re.compile(r"[ \t]*<context>.*?</context>[ \t]*\n?", re.S)
NAME_RE = re.compile(r"<name>(.*?)</name>", re.S)


def block(name, pairs, english):
    lines = ["<context>", "    <name>%s</name>" % escape(name)]
    for source, target in pairs:
        lines += ["    <message>",
                  "        <source>%s</source>" % escape(source),
                  "        <translation>%s</translation>" % escape(target if english else source),
                  "    </message>"]
    lines.append("</context>")
    return "\n".join(lines) + "\n"


def merge(path, texts, english):
    with open(path, encoding="utf-8") as f:
        content = f.read()
    for name in sorted(texts):
        new = block(name, texts[name], english)
        blocks = list(CONTEXT_RE.finditer(content))
        same = [m for m in blocks if NAME_RE.search(m.group(0)).group(1) == name]
        if same:
            m = same[0]
            content = content[:m.start()] + new + content[m.end():]
            continue
        later = [m for m in blocks if NAME_RE.search(m.group(0)).group(1) > name]
        at = later[0].start() if later else content.rindex("</TS>")
        content = content[:at] + new + content[at:]
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    source = sys.stdin if sys.argv[1:] in ([], ["-"]) else open(sys.argv[1], encoding="utf-8")
    texts = json.load(source)
    merge(os.path.join(HERE, "tr_en.ts"), texts, True)
    merge(os.path.join(HERE, "tr_zh.ts"), texts, False)


if __name__ == "__main__":
    main()
