#!/usr/bin/env python3
"""Measures this program at its capacity of 1,000,197 places.

1. Time from start until the whole listing has been written, for this program and for a minimal
   GMP program writing the same listing, timed alternately; prints the median ratio.
2. The "Produced in" figure over a sweep of counts from 0 to the capacity; prints the largest.
3. Peak memory (maximum resident set) of a whole run at capacity.

Usage: bench/capacity.py [BUILD_DIR]   (default: build, which must hold phi and bench/gmp_phi_reference)
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

from phirun import listing_of, run_phi

CAPACITY = 1000197
parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("build", nargs="?", default="build",
                    help="the build folder holding phi and bench/gmp_phi_reference (default: build)")
build = parser.parse_args().build
phi = os.path.join(build, "phi")
reference = os.path.join(build, "bench", "gmp_phi_reference")


def run_reference(count):
    begun = time.perf_counter()
    output = subprocess.run([reference, str(count)], stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - begun, output


def main():
    rounds = 11
    ours, theirs = [], []
    for _ in range(rounds):
        taken, output = run_phi(phi, CAPACITY)
        ours.append(taken)
        taken_ref, output_ref = run_reference(CAPACITY)
        theirs.append(taken_ref)
    if listing_of(output) != output_ref.rstrip(b"\n"):
        sys.exit("the listings of phi and of the GMP reference differ")
    ratio = statistics.median(o / t for o, t in zip(ours, theirs))
    print(f"capacity {CAPACITY} places, {rounds} alternated runs (median):")
    print(f"  phi, start to listing written  {statistics.median(ours) * 1000:8.1f} ms")
    print(f"  minimal GMP program            {statistics.median(theirs) * 1000:8.1f} ms")
    print(f"  ratio                          {ratio:8.3f}  (target at most 1.25)")

    counts = sorted({0, 1, 2, 10, 100, 299, 300, 301, 302, 1000, 3000, 10000, 30000, 100000, 300000, 500000,
                     999999, CAPACITY, CAPACITY + 1})
    worst = (0.0, 0)
    for count in counts:
        output = run_phi(phi, count)[1].decode()
        seconds = float(re.search(r"Produced in (\d+\.\d{3}) Seconds", output).group(1))
        worst = max(worst, (seconds, count))
    print(f"largest 'Produced in' over {len(counts)} counts from 0 to {CAPACITY + 1}: "
          f"{worst[0]:.3f} s at {worst[1]} (target at most 0.300)")

    usage = subprocess.run(["/usr/bin/time", "-f", "%M", phi], input=f"{CAPACITY} n\n".encode(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    peak_kb = int(usage.stderr.decode().strip().splitlines()[-1])
    print(f"peak memory of a run at capacity: {peak_kb / 1024:.1f} MB (target at most 64)")


if __name__ == "__main__":
    main()
