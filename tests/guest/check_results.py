#!/usr/bin/env python3
"""Checks what the guest's cases left against tests/guest/expected.txt, and
QEMU's trace of port accesses against the I/O ranges the program reported.

usage: check_results.py RESULTS-DIR TRACE-FILE
Prints one line per case (its exit status and the ports it touched), then
each failure with the case's output; exit status 1 when anything failed."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASE_BEGINS, CASE_ENDS = 0x5C0, 0x5C1
# A started program's capability lines; the bounding set of a process
# without CAP_SETPCAP cannot be emptied (no_new_privs keeps it from use).
ZERO_LINES = ("CapInh", "CapPrm", "CapEff", "CapAmb")


def read(path, default=""):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return default


def load_expected():
    """{case: (statuses, [words...])} from expected.txt: statuses a tuple,
    one for every run of the case or one for each run in turn."""
    expected = {}
    for number, line in enumerate(read(os.path.join(HERE, "expected.txt")).splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        parts = re.split(r"\s{2,}|\t", line.strip(), maxsplit=2)
        case, status = parts[0], tuple(int(s) for s in parts[1].split("/"))
        words = parts[2] if len(parts) > 2 else ""
        known = expected.setdefault(case, (status, []))
        if known[0] != status:
            sys.exit(f"expected.txt:{number}: {case} has two exit statuses")
        if words:
            known[1].append(words)
    return expected


def outputs(results, case):
    """The program runs of a case, in the order they started: its own, the
    receive and the send of a pair, or those of a case with several."""
    return [r for r in read(os.path.join(results, case + ".runs")).split()
            if os.path.exists(os.path.join(results, r + ".rc"))]


def trace_accesses(trace, cases):
    """{case number: {port: set of 'r'/'w'}} from QEMU's memory-region trace: the
    accesses to the parallel devices and to addresses that nothing decodes,
    each at its I/O address, between a case's two marks."""
    line_re = re.compile(r"memory_region_ops_(read|write) cpu \S+ mr 0x[0-9a-f]+ addr (0x[0-9a-f]+) "
                         r"value (0x[0-9a-f]+) size \d+ name '(parallel|isa-debugcon|io)'")
    touched = {}
    current = None
    with open(trace, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = line_re.search(line)
            if not m:
                continue
            op, addr, value, name = m.group(1), int(m.group(2), 16), int(m.group(3), 16), m.group(4)
            if name == "io" and op == "write" and addr == CASE_BEGINS:
                current = value
                continue
            if name == "io" and op == "write" and addr == CASE_ENDS:
                current = None
                continue
            if current is None:
                continue
            touched.setdefault(current, {}).setdefault(addr, set()).add(op[0])
    return touched


def reported_ranges(text):
    """The I/O ranges in `ports` lines ("I/O 378h-37Ah,778h-77Ah"): all of
    them, and the ECP blocks (the second of each line) alone."""
    ranges, blocks = set(), set()
    for m in re.finditer(r"I/O ([0-9A-F]+h-[0-9A-F]+h),([0-9A-F]+h-[0-9A-F]+h)", text):
        for i, r in enumerate(m.groups()):
            first, last = (int(x[:-1], 16) for x in r.split("-"))
            ranges.add((first, last))
            if i == 1:
                blocks.add((first, last))
    return ranges, blocks


def main():
    results, trace = sys.argv[1], sys.argv[2]
    expected = load_expected()
    cases = {}
    for line in read(os.path.join(results, "cases")).splitlines():
        number, name = line.split(" ", 1)
        cases[int(number)] = name
    failures = []
    ran = set(cases.values())
    for case in expected:
        if case not in ran:
            failures.append((case, "did not run"))

    allowed, blocks = set(), set()
    for name in ran:
        if name.endswith(".ports") or ".ports." in name:
            r, b = reported_ranges(read(os.path.join(results, name + ".out")))
            allowed |= r
            blocks |= b
    if not allowed:
        failures.append(("ports", "no `ports` case reported any I/O range"))
    touched = trace_accesses(trace, cases)

    every_port = {}
    for number, case in sorted(cases.items()):
        problems = []
        runs = outputs(results, case)
        statuses = [read(os.path.join(results, r + ".rc")).strip() for r in runs]
        # What the programs wrote, and what the case's script noted beside them.
        text = "\n".join(read(os.path.join(results, r + ".out")) + read(os.path.join(results, r + ".err"))
                         for r in runs) + read(os.path.join(results, case + ".notes"))
        kernel_lines = read(os.path.join(results, case + ".dmesg")).strip().splitlines()
        kernel_words = []
        if case in expected:
            status, words = expected[case]
            wanted = [str(s) for s in (status * max(len(statuses), 1) if len(status) == 1 else status)]
            if statuses != wanted:
                problems.append(f"exit status {'/'.join(statuses) or 'none'}, expected {'/'.join(wanted)}")
            for w in words:
                if w.startswith("kernel: "):
                    kernel_words.append(w[len("kernel: "):])
                    if not any(kernel_words[-1] in line for line in kernel_lines):
                        problems.append(f"the kernel did not say: {kernel_words[-1]}")
                elif w not in text:
                    problems.append(f"no line says: {w}")
        elif not case.endswith(".started"):
            problems.append("no expectation in expected.txt")
        cmp_text = read(os.path.join(results, case + ".cmp"), None)
        if cmp_text is not None and not cmp_text.strip().endswith("cmp 0"):
            problems.append("the received file differs from the sent one: " + cmp_text.strip())
        if case.endswith(".started"):
            status_text = read(os.path.join(results, case + ".status"))
            fields = dict(l.split(":\t", 1) for l in status_text.splitlines() if ":\t" in l)
            for key in ZERO_LINES + (("CapBnd",) if ".root." in case else ()):
                if fields.get(key, "").strip("0") != "":
                    problems.append(f"{key}: {fields.get(key, 'missing')}")
            if fields.get("NoNewPrivs") != "1":
                problems.append(f"NoNewPrivs: {fields.get('NoNewPrivs', 'missing')}")
        unexpected = [line for line in kernel_lines if not any(w in line for w in kernel_words)]
        if unexpected:
            problems.append("the kernel said: " + " | ".join(unexpected))
        ports = touched.get(number, {})
        outside = sorted(p for p in ports if not any(a <= p <= b for a, b in allowed))
        if outside:
            problems.append("ports touched outside the reported ranges: " + ", ".join(f"{p:X}h" for p in outside))
        # A forced hardware run that stops writes nothing to the ECP registers.
        if case.endswith(".hardware") and statuses == ["2"]:
            written = sorted(p for p, ops in ports.items() if "w" in ops and any(a <= p <= b for a, b in blocks))
            if written:
                problems.append("it stopped but wrote " + ", ".join(f"{p:X}h" for p in written))
        for p, ops in ports.items():
            every_port.setdefault(p, set()).update(ops)
        listed = " ".join(f"{p:X}h:{''.join(sorted(ops))}" for p, ops in sorted(ports.items())) or "none"
        print(f"  {case:32} exit {'/'.join(statuses) or '-':7} ports {listed}")
        for p in problems:
            failures.append((case, p))

    print("  reported I/O ranges: " + ", ".join(f"{a:X}h-{b:X}h" for a, b in sorted(allowed)))
    # The programs' own accesses and the kernel's on their behalf (a ppdev
    # claim writes the control register, base + 2).
    print("  ports touched during the cases: " +
          (", ".join(f"{p:X}h ({''.join(sorted(o))})" for p, o in sorted(every_port.items())) or "none"))
    shown = set()
    for case, problem in failures:
        print(f"FAIL {case}: {problem}")
        if case not in shown and case in ran:
            shown.add(case)
            for r in outputs(results, case):
                for stream in ("out", "err"):
                    body = read(os.path.join(results, f"{r}.{stream}")).rstrip()
                    if body:
                        print(f"    --- {r}.{stream}\n" + "\n".join("    " + l for l in body.splitlines()))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
