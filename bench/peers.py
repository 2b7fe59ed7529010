#!/usr/bin/env python3
"""Times this program against `bc -l` and Python's decimal module at 10^3 to 10^8 places, checks
that every peer's digits agree with this program's listing, and prints a table. This program is
timed as the command line (`phi N`) at every size, and as the dialogue up to its capacity. A peer is
skipped at a size where its growth so far predicts more than a minute, and a run of a peer that
lasts a minute is stopped there (the peer then sits out the larger sizes), so that no peer takes
much more than a minute a size.

Usage: bench/peers.py [BUILD_DIR]   (default: build)
"""
import argparse
import math
import os
import subprocess
import sys
import time

from phirun import cpu_name, listing_of, run_phi

LIMIT_SECONDS = 60.0
SIZES = [10**3, 10**4, 10**5, 10**6, 10**7, 10**8]
CAPACITY = 1000197

DECIMAL_PROGRAM = """
import decimal, sys
places = int(sys.argv[1])
decimal.getcontext().prec = places + 20
text = str((1 + decimal.Decimal(5).sqrt()) / 2)
sys.stdout.write(text[:places + 2])
"""


def run_bc(places):
    program = f"scale={places + 10}; (1+sqrt(5))/2\n"
    text = subprocess.run(["bc", "-l"], input=program.encode(), stdout=subprocess.PIPE, check=True,
                          env=dict(os.environ, BC_LINE_LENGTH="0"), timeout=LIMIT_SECONDS).stdout
    return text.strip()[:places + 2]


def run_decimal(places):
    return subprocess.run([sys.executable, "-c", DECIMAL_PROGRAM, str(places)], stdout=subprocess.PIPE,
                          check=True, timeout=LIMIT_SECONDS).stdout


def timed(run, places):
    begun = time.perf_counter()
    text = run(places)
    return time.perf_counter() - begun, text


def predict(seen, places):
    """Seconds for places, extrapolated from the (places, seconds) measured so far with the growth
    exponent of the last two (between 1 and 2; 2 while only one is known)."""
    n1, t1 = seen[-1]
    exponent = 2.0
    if len(seen) > 1:
        n0, t0 = seen[-2]
        exponent = min(2.0, max(1.0, math.log(max(t1, 1e-6) / max(t0, 1e-6)) / math.log(n1 / n0)))
    return t1 * (places / n1) ** exponent


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build", help="the build folder holding phi (default: build)")
    build = parser.parse_args().build
    phi = os.path.join(build, "phi")
    peers = {"bc -l": run_bc, "python decimal": run_decimal}
    history = {name: [] for name in peers}  # (places, seconds) measured so far
    stopped = set()  # the peers whose run was stopped at the limit
    rows = []
    notes = []
    for places in SIZES:
        ours, listing = timed(lambda n: subprocess.run([phi, str(n)], stdout=subprocess.PIPE, check=True).stdout,
                              places)
        listing = listing.rstrip(b"\n")
        row = [f"{places:>11,}", f"{ours:9.3f}"]
        if places <= CAPACITY:
            dialogue, output = run_phi(phi, places)
            if listing_of(output) != listing:
                sys.exit(f"the dialogue and the command line disagree at {places:,} places")
            row.append(f"{dialogue:9.3f}")
        else:
            row.append("-")
        for name, run in peers.items():
            seen = history[name]
            if name in stopped:
                row.append("-")
                continue
            if seen:
                predicted = predict(seen, places)
                if predicted > LIMIT_SECONDS:
                    row.append(f"skipped (~{predicted:,.0f} s)")
                    notes.append(f"{name} skipped at {places:,} places: its growth so far predicts about "
                                 f"{predicted:,.0f} s, over the limit of {LIMIT_SECONDS:.0f} s")
                    continue
            try:
                seconds, text = timed(run, places)
            except subprocess.TimeoutExpired:
                stopped.add(name)
                row.append(f"stopped (> {LIMIT_SECONDS:.0f} s)")
                notes.append(f"{name} stopped at {places:,} places after {LIMIT_SECONDS:.0f} s, and left out above")
                continue
            if text != listing:
                sys.exit(f"{name} disagrees with phi at {places:,} places")
            seen.append((places, seconds))
            row.append(f"{seconds:9.3f}")
        rows.append(row)
    print(f"machine: {cpu_name()}, {os.cpu_count()} cores; seconds from start until the digits are written; "
          "every peer's digits checked against phi's listing")
    header = ["places", "phi", "phi dialogue", *peers]
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(header)]
    print(" | ".join(h.rjust(w) for h, w in zip(header, widths)))
    print("-|-".join("-" * w for w in widths))
    for row in rows:
        print(" | ".join(cell.rjust(w) for cell, w in zip(row, widths)))
    for note in notes:
        print(note)


if __name__ == "__main__":
    main()
