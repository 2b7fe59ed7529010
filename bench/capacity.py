#!/usr/bin/env python3
"""Measures this program at its capacity of 1,000,197 places.

1. Time from start until the whole listing has been written, for this program and for a minimal
   GMP program writing the same listing, timed alternately; prints the median ratio.
2. The "Produced in" figure over a sweep of counts from 0 to the capacity; prints the largest.
3. Peak memory (maximum resident set) of a whole run at capacity.

Usage: bench/capacity.py [BUILD_DIR]   (default: build, which must hold phi and bench/gmp_phi_reference)
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import time

CAPACITY = 1000197
build = sys.argv[1] if len(sys.argv) > 1 else "build"
phi = os.path.join(build, "phi")
reference = os.path.join(build, "bench", "gmp_phi_reference")


def read_until(process, marker):
    """Reads the process's output until marker has appeared; returns all of it."""
    chunks = []
    tail = b""
    while True:
        chunk = os.read(process.stdout.fileno(), 1 << 20)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)
        if marker in tail + chunk:
            return b"".join(chunks)
        tail = chunk[-64:]


def run_phi(count, answer=b"n\n"):
    """Starts phi, feeds the count, and returns (seconds until the listing was written, output)."""
    begun = time.perf_counter()
    process = subprocess.Popen([phi], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    process.stdin.write(str(count).encode() + b" " + answer)
    process.stdin.close()
    output = read_until(process, b" Seconds\n")
    taken = time.perf_counter() - begun
    process.send_signal(signal.SIGKILL)  # skip the closing hold
    process.wait()
    return taken, output


def run_reference(count):
    begun = time.perf_counter()
    output = subprocess.run([reference, str(count)], stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - begun, output


def listing_of(phi_output):
    rule = b"=-" * 25
    return phi_output.split(rule + b"\n", 1)[1].split(b"\n", 1)[0]


def main():
    rounds = 11
    ours, theirs = [], []
    for _ in range(rounds):
        taken, output = run_phi(CAPACITY)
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
        output = run_phi(count)[1].decode()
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
