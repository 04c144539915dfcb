#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_rules into the folder given (default
rules-seeds): every base document unedited, and single edits of every
top-level section of the fixture and of two cut-down rulebooks.
The layout of an input is described in rules_check.h.

    python3 tests/fuzz/make_rules_seeds.py /tmp/rules-seeds
    mkdir -p corpus
    ASAN_OPTIONS=malloc_context_size=0:quarantine_size_mb=32 \
        build/tests/fuzz/fuzz_rules -len_control=0 -max_len=321 -jobs=4 -workers=4 \
        corpus /tmp/rules-seeds

-max_len=321 is one base byte and the 64 edits the target applies at most;
the ASAN_OPTIONS keep the reader's many small allocations cheap (an
allocation's stack is then missing from a report: run a found input again
without them).
"""
import os
import sys

BASES = 2 + 26     # fixture, full rulebook, 26 cuts of four styles
SECTIONS = 17      # top-level members of the largest base
OPS = (0, 6, 8, 11, 12)  # replace, nudge, copy, remove, add
NODE = 0x0107


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "rules-seeds"
    os.makedirs(out, exist_ok=True)
    seeds = {}
    for base in range(BASES):
        seeds[f"base{base:02}"] = bytes([base])
    for base in (0, 2, 15):
        for section in range(SECTIONS):
            for op in OPS:
                edit = bytes([section, NODE >> 8, NODE & 0xFF, op, 0x5A])
                seeds[f"b{base:02}-s{section:02}-op{op:02}"] = bytes([base]) + edit
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {out}")


if __name__ == "__main__":
    main()
