#!/usr/bin/env python3
"""Every link between the project's documents leads somewhere: a relative
link names a file or folder of the tree, and a #fragment one of that
document's headings (as the hosting site makes anchors of them). One line a
link that leads nowhere; exit 1 when there is one."""
import os
import re
import sys

ROOT = sys.argv[1]
LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')


def anchors(path):
    found = set()
    in_code = False
    for line in open(path, encoding='utf-8'):
        if line.startswith('```'):
            in_code = not in_code
        if in_code or not line.startswith('#'):
            continue
        text = line.lstrip('#').strip().lower()
        text = re.sub(r'[`*_]', '', text)
        slug = re.sub(r'[^\w\- ]', '', text).replace(' ', '-')
        found.add(slug)
    return found


def documents():
    yield os.path.join(ROOT, 'README.md')
    for folder in ('docs', 'sim', 'fuzz', 'bench'):
        base = os.path.join(ROOT, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            if name.endswith('.md'):
                yield os.path.join(base, name)


broken = []
for doc in documents():
    text = open(doc, encoding='utf-8').read()
    # links inside code are examples, not links
    text = re.sub(r'```.*?```', '', text, flags=re.S)
    text = re.sub(r'`[^`\n]*`', '', text)
    for target in LINK.findall(text):
        if re.match(r'^[a-z]+:', target):
            continue
        path, _, fragment = target.partition('#')
        where = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        rel = os.path.relpath(doc, ROOT)
        if not os.path.exists(where):
            broken.append(f'{rel}: {target}: no such file')
        elif fragment and where.endswith('.md') and fragment not in anchors(where):
            broken.append(f'{rel}: {target}: no such heading')
for line in broken:
    print(line)
print(f'{len(broken)} broken links' if broken else 'every link leads somewhere')
sys.exit(1 if broken else 0)
