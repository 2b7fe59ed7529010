#!/usr/bin/env python3
"""Runs each command alternately, each after a pause, with its output to /dev/null, and prints the
medians of its wall, user and system time and its peak memory.

On the virtual machines measured, memory left free for a second or more goes back to the host,
and a process that then takes it faults it in again at 1 to 2 ms per MB. bench/targets.py sees the
same, as phi runs there after the GMP program's run of seconds; back-to-back runs do not.

Usage: bench/pauseruns.py [--rounds N] [--pause SECONDS] COMMAND...
       (default: 7 rounds, 2.5 s; each COMMAND one shell word, e.g. 'build/phi 10000000')
"""
import argparse
import os
import statistics
import subprocess
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--pause", type=float, default=2.5)
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    runs = {command: [] for command in args.commands}
    for _ in range(args.rounds):
        for command in args.commands:
            time.sleep(args.pause)
            begun = time.perf_counter()
            process = subprocess.Popen(command.split(), stdout=subprocess.DEVNULL)
            _, _, usage = os.wait4(process.pid, 0)
            runs[command].append((time.perf_counter() - begun, usage.ru_utime, usage.ru_stime, usage.ru_maxrss))
    print(f"medians of {args.rounds} runs, each after a pause of {args.pause} s")
    for command, measured in runs.items():
        wall, user, system, peak = (statistics.median(column) for column in zip(*measured))
        print(f"{wall * 1e3:9.1f} ms wall {user * 1e3:9.1f} ms user {system * 1e3:8.1f} ms system "
              f"{peak / 1024:8.1f} MB  {command}")


if __name__ == "__main__":
    main()
