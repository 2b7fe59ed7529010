#!/usr/bin/env python3
"""The model of the memory's traffic: builds phi with the passes over whole arrays counting the
bytes they read and write (cmake -DPHI_TRAFFIC=ON, in build-traffic), runs it for each count and
thread count, and prints the bytes moved per place, phase by phase (src/engine/traffic.h says what
each phase counts). The counts depend on the thread count only where the engine's choices do (the
levels run by columns from shorter ranges on eight threads or more).

Usage: bench/traffic.py [--places N,N,...] [--threads N,N,...] [--build DIR]
       (default: 10000000,100000000,1000000000 places, 1 and all threads, build-traffic in the
       repository)
"""
import argparse
import os
import subprocess

PHASES = ["load", "split", "columns", "levels", "cacheblocks", "recombination", "linear", "text"]


def build(folder):
    """Configures and builds the counting phi in folder (a relative one within the repository);
    returns its path."""
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = os.path.join(source, folder)
    subprocess.run(["cmake", "-S", source, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DPHI_TRAFFIC=ON",
                    "-DPHI_TESTS=OFF", "-DPHI_BENCHMARKS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "-j", str(os.cpu_count()), "--target", "phi"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(folder, "phi")


def bytes_moved(phi, places, threads):
    """The bytes phi -T threads places moves, phase by phase: {phase: bytes}."""
    run = subprocess.run([phi, "-T", str(threads), str(places)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         check=True, text=True)
    line = next(l for l in run.stderr.splitlines() if l.startswith("phi: bytes moved:"))
    counts = {}
    for item in line.split(":", 2)[2].split(","):
        name, value = item.split()
        counts[name] = int(value)
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--places", default="10000000,100000000,1000000000")
    parser.add_argument("--threads", default=f"1,{len(os.sched_getaffinity(0))}")
    parser.add_argument("--build", default="build-traffic")
    options = parser.parse_args()
    phi = build(options.build)
    header = ["places", "-T"] + PHASES + ["total"]
    rows = []
    for places in [int(p) for p in options.places.split(",") if p]:
        for threads in [int(t) for t in options.threads.split(",") if t]:
            counts = bytes_moved(phi, places, threads)
            perplace = [counts[name] / places for name in PHASES]
            rows.append([f"{places:,}", str(threads)] + [f"{v:.1f}" for v in perplace] + [f"{sum(perplace):.1f}"])
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(header)]
    print("bytes moved per place, by phase (src/engine/traffic.h), from the counting build")
    print(" | ".join(h.rjust(w) for h, w in zip(header, widths)))
    print("-|-".join("-" * w for w in widths))
    for row in rows:
        print(" | ".join(c.rjust(w) for c, w in zip(row, widths)))


if __name__ == "__main__":
    main()
