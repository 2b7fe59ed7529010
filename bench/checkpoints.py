#!/usr/bin/env python3
"""Runs `phi PLACES` far out and checks its last places against published digits of the golden
ratio: for each count, the time, the peak memory of the whole process, the bytes per place, and
whether every published run of digits within the listing matches. A count that the program
refuses before any work (more memory than the machine can give it) is shown with its message.

Usage: bench/checkpoints.py [--places N,N,...] [BUILD_DIR]
       (default: 1000000000,5000000000,10000000000,17000000000 places, build)

Each time is also given as a multiple of the time of the first count, run in the same call.
"""
import argparse
import os
import subprocess
import time

from phirun import cpu_name

# Published places of phi after the point, counted from 1: (first place, digits).
PUBLISHED = [
    # widely published
    (999_999_991, "3891332833"),
    # the last hundred places of a published computation to 5 * 10^9 places
    (4_999_999_901, "6089692906" "9707937213" "9434061731" "6077179133" "8533106050"
                    "1642076415" "1471697644" "4495847980" "4736378983" "3399537060"),
    # the last hundred places of the same author's computation to 1.7 * 10^10 places
    (16_999_999_901, "7284422710" "4431184343" "6942323356" "8165603643" "7818286382"
                     "5414151339" "5284187492" "1138675755" "6615977802" "6510689641"),
]


def run(phi, places):
    """Runs phi PLACES with its listing read from a pipe; returns (status, wall seconds, peak bytes,
    the standard error, {first place: the digits listed there} for each published run within)."""
    wanted = [(first, len(digits)) for first, digits in PUBLISHED if first + len(digits) - 1 <= places]
    found = {first: b"" for first, _ in wanted}
    begun = time.perf_counter()
    process = subprocess.Popen([phi, str(places)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    offset = 0  # of the listing: "1." then place i at offset i + 1
    while True:
        chunk = os.read(process.stdout.fileno(), 1 << 20)
        if not chunk:
            break
        for first, count in wanted:
            start, end = first + 1, first + 1 + count
            if offset < end and offset + len(chunk) > start:
                found[first] += chunk[max(start - offset, 0):end - offset]
        offset += len(chunk)
    error = process.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - begun
    return os.waitstatus_to_exitcode(status), wall, usage.ru_maxrss * 1024, error, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--places", default="1000000000,5000000000,10000000000,17000000000")
    parser.add_argument("build", nargs="?", default="build", help="the build folder holding phi (default: build)")
    args = parser.parse_args()
    phi = os.path.join(args.build, "phi")
    counts = [int(text) for text in args.places.split(",") if text]
    print(f"processor: {cpu_name()}, {os.cpu_count()} processors")
    print("| places | time | × the first | peak memory | per place | published digits |")
    print("|---:|---:|---:|---:|---:|---|")
    first_time = None
    for places in counts:
        status, wall, peak, error, found = run(phi, places)
        if status != 0:
            reason = error.strip().splitlines()[-1] if error.strip() else f"status {status}"
            print(f"| {places:,} | — | — | — | — | not run: {reason} |", flush=True)
            continue
        if first_time is None:
            first_time = wall
        published = dict(PUBLISHED)
        checks = [f"{first:,}–{first + len(published[first]) - 1:,}: "
                  + ("match" if digits.decode() == published[first] else f"DIFFER ({digits.decode()})")
                  for first, digits in found.items()]
        print(f"| {places:,} | {wall:.1f} s | {wall / first_time:.1f} | {peak / 1e9:.2f} GB | "
              f"{peak / places:.2f} bytes | {'; '.join(checks) or 'none within'} |", flush=True)


if __name__ == "__main__":
    main()
