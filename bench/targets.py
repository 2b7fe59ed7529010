#!/usr/bin/env python3
"""Times phi against the minimal GMP program (bench/gmp_phi_reference.c), whole process, the two run
alternately, and prints for each size the median ratio of the wall times and of the peak memory
(maximum resident set), with the digits of both compared.

Rows: the command line at 10^6, 10^7 and 10^8 places, and the dialogue at its capacity of 1,000,197
places from start to the save prompt (the closing hold is cut short). With --billion [N], the
command line at 10^9 places is timed against the GMP program at 10^8 places, the two alternated N
times (once by default), each listing checked at both ends.

Usage: bench/targets.py [--rounds N] [--places N,N,...] [--billion [N]] [BUILD_DIR]
       (default: 5 rounds, the command line at 1000000,10000000,100000000, build; --places '' leaves
       out the command-line rows)
"""
import argparse
import os
import platform
import statistics
import subprocess
import time

from phirun import read_until, listing_of

CAPACITY = 1000197
# The first places of phi, and its published places 999,999,991 to 10^9.
BILLION_START = b"1.618033988749894848204586834365638117720309179805762862135"
BILLION_END = b"3891332833\n"


def measure(argv, stdin_text=None, until=None):
    """Runs argv with its output on a pipe; returns (wall seconds, peak KiB, output). With until, the
    output is read until that marker and the process is then killed."""
    begun = time.perf_counter()
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if stdin_text is not None:
        process.stdin.write(stdin_text)
    process.stdin.close()
    output = read_until(process, until) if until else process.stdout.read()
    taken = time.perf_counter() - begun
    if until:
        process.kill()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = status
    process.stdout.close()
    return taken, usage.ru_maxrss, output


def measure_streamed(argv):
    """Runs argv with its output on a pipe read through one reused buffer, as a consumer that keeps
    little of it would; returns (wall seconds, peak KiB, length, first 64 bytes, last 64 bytes)."""
    begun = time.perf_counter()
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    length = 0
    head = b""
    tail = b""
    while True:
        count = process.stdout.readinto(view)
        if not count:
            break
        if len(head) < 64:
            head += bytes(view[:64 - len(head)])
        tail = (tail + bytes(view[max(0, count - 64):count]))[-64:]
        length += count
    taken = time.perf_counter() - begun
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = status
    process.stdout.close()
    return taken, usage.ru_maxrss, length, head, tail


def row(name, ours, theirs, rounds, same):
    times = []
    peaks = []
    for _ in range(rounds):
        a = ours()
        b = theirs()
        if not same(a[2], b[2]):
            raise SystemExit(f"{name}: the digits of phi and of the GMP program differ")
        times.append(a[0] / b[0])
        peaks.append(a[1] / b[1])
    return name, statistics.median(times), statistics.median(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--places", default="1000000,10000000,100000000")
    parser.add_argument("--billion", type=int, nargs="?", const=1, default=0)
    parser.add_argument("build", nargs="?", default="build")
    args = parser.parse_args()
    phi = os.path.join(args.build, "phi")
    reference = os.path.join(args.build, "bench", "gmp_phi_reference")

    rows = []
    for places in (int(text) for text in args.places.split(",") if text):
        rows.append(row(f"phi {places:,}", lambda: measure([phi, str(places)]),
                        lambda: measure([reference, str(places)]), args.rounds, lambda a, b: a == b))
    rows.append(row(f"dialogue at {CAPACITY:,}, start to the save prompt",
                    lambda: measure([phi], f"{CAPACITY} n\n".encode(), b"Save in a file?(y|n):"),
                    lambda: measure([reference, str(CAPACITY)]), args.rounds,
                    lambda a, b: listing_of(a) == b.rstrip(b"\n")))

    cpu = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print(f"machine: {cpu}, {os.cpu_count()} cores; whole process, alternated with the minimal GMP program, "
          f"medians of {args.rounds} rounds, digits compared")
    print(f"{'run':<44} {'time vs GMP':>12} {'peak memory vs GMP':>19}")
    for name, time_ratio, peak_ratio in rows:
        print(f"{name:<44} {time_ratio:>11.3f}x {peak_ratio:>18.2f}x")

    for _ in range(args.billion):
        seconds, peak_kib, length, head, tail = measure_streamed([phi, str(10**9)])
        if length != 10**9 + 3 or not head.startswith(BILLION_START) or not tail.endswith(BILLION_END):
            raise SystemExit("phi 10^9: the listing is malformed")
        theirs, _, _ = measure([reference, str(10**8)])
        print(f"phi 1,000,000,000: {seconds:.1f} s, {seconds / theirs:.3f}x the GMP program at 10^8 places "
              f"({theirs:.1f} s), peak memory {peak_kib / 1024 / 1024:.2f} GiB "
              f"({peak_kib * 1024 / 10**9:.2f} bytes per place)")


if __name__ == "__main__":
    main()
