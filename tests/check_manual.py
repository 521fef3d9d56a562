#!/usr/bin/env python3
"""The manual (README.md and docs/) holds together:

- every link between its pages names a file of the source tree, and an
  anchor that a heading of that page makes;
- the Modbus register tables of the integrator's chapter are the register
  map the collector serves (packaging/collector/modbus.csv, which tst_modbus
  holds equal to the map itself).

Prints each fault and fails.
    tests/check_manual.py [SOURCE_DIR]
"""
import csv
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
faults = []


def prose(text):
    """The text outside fenced and indented code, line by line (code lines empty)."""
    out, fence = [], False
    for line in text.split('\n'):
        if line.lstrip().startswith('```'):
            fence = not fence
            out.append('')
        elif fence or line.startswith('    ') and not line.lstrip().startswith(('-', '|')):
            out.append('')
        else:
            out.append(line)
    return out


def anchors(path):
    """The anchors GitHub makes of a page's headings (a repeated one gets -1, -2 ...)."""
    seen, result = {}, set()
    for line in prose(path.read_text(encoding='utf-8')):
        m = re.match(r'#{1,6} (.*)', line)
        if not m:
            continue
        a = re.sub(r'[^\w\- ]', '', m.group(1).strip().lower()).replace(' ', '-')
        n = seen.get(a, 0)
        seen[a] = n + 1
        result.add(a if n == 0 else '%s-%d' % (a, n))
    return result


pages = [root / 'README.md'] + sorted((root / 'docs').rglob('*.md'))
for page in pages:
    text = '\n'.join(prose(page.read_text(encoding='utf-8')))
    # Link text may run over a line end; code spans in it are fine.
    for m in re.finditer(r'\[([^\]]*)\]\(([^)\s]+)\)', text):
        target = m.group(2)
        if re.match(r'[a-z]+:', target):
            continue
        line = text.count('\n', 0, m.start()) + 1
        where = '%s:%d' % (page.relative_to(root), line)
        file, _, anchor = target.partition('#')
        dest = (page.parent / file).resolve() if file else page
        if not dest.exists():
            faults.append('%s: link to %s: no such file' % (where, target))
            continue
        if anchor and (dest.suffix != '.md' or anchor not in anchors(dest)):
            faults.append('%s: link to %s: %s has no heading with that anchor' %
                          (where, target, dest.relative_to(root)))

# The register tables against the map's CSV.
spaces = {'input registers (function 4)': '4', 'discrete inputs (function 2)': '2',
          'holding registers (function 3, read-only)': '3'}
modbus = root / 'docs' / 'integrator' / 'modbus.md'
rows, space = [], None
for line in modbus.read_text(encoding='utf-8').split('\n'):
    m = re.fullmatch(r'\*\*(.*)\*\*', line.strip())
    if m:
        space = spaces.get(m.group(1))
        continue
    cells = [c.strip() for c in line.strip().strip('|').split('|')] if line.startswith('|') else []
    if space is None or len(cells) != 6 or not re.match(r'\d', cells[0]):
        continue
    first, _, last = cells[0].partition('–')
    words = int(last) - int(first) + 1 if last else 1
    rows.append((first, space, str(words), cells[2].strip('`'), cells[3], cells[4], cells[5]))
with open(root / 'packaging' / 'collector' / 'modbus.csv', encoding='utf-8-sig', newline='') as f:
    points = [tuple(r) for r in csv.reader(f, delimiter=';')][1:]
for row in sorted(set(points) - set(rows)):
    faults.append('%s: the map has %s, the table does not' % (modbus.relative_to(root), ';'.join(row)))
for row in sorted(set(rows) - set(points)):
    faults.append('%s: the table has %s, the map does not' % (modbus.relative_to(root), ';'.join(row)))

for f in faults:
    print(f)
if not faults:
    print('manual: %d pages, every link resolves; the Modbus tables are the map (%d points)' %
          (len(pages), len(rows)))
sys.exit(1 if faults else 0)
