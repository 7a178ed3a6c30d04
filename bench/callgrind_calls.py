#!/usr/bin/env python3
# Calls and inclusive instructions of the adapter's callbacks in a callgrind
# output: the call arcs that reach each callback, summed.
#
#   callgrind_calls.py CALLGRIND_OUT CALLBACK...
import re
import sys

names, calls, cost = {}, {}, {}


def name_of(tok):
    m = re.match(r'\((\d+)\)(?: (.*))?', tok)
    if not m:
        return tok
    if m.group(2):
        names[m.group(1)] = m.group(2)
    return names.get(m.group(1), tok)


pending = None
cfn = None
for line in open(sys.argv[1], errors='replace'):
    line = line.rstrip('\n')
    if line.startswith('fn='):
        name_of(line[3:])
    elif line.startswith('cfn='):
        cfn = name_of(line[4:])
    elif line.startswith('calls='):
        pending = (cfn, int(line[6:].split()[0]))
    elif pending and line and (line[0].isdigit() or line[0] in '+-*'):
        fn, n = pending
        parts = line.split()
        ir = int(parts[1]) if len(parts) > 1 else 0
        calls[fn] = calls.get(fn, 0) + n
        cost[fn] = cost.get(fn, 0) + ir
        pending = None
print('%-12s %10s %16s %12s' % ('callback', 'calls', 'instructions', 'per call'))
for short in sys.argv[2:]:
    hit = [f for f in calls if re.search(r'\b' + short + r'\b', f) or ('L%d%s' % (len(short), short)) in f]
    n = sum(calls[f] for f in hit)
    ir = sum(cost[f] for f in hit)
    print('%-12s %10d %16d %12.0f' % (short, n, ir, ir / n if n else 0))
