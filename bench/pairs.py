#!/usr/bin/env python3
"""Times a command against another as whole processes, run in turn after a warm-up of each, the
order swapped every round (A B, B A, A B, ...: on a host that hands memory back slowly the first of
two runs in a row pays more), and prints for each the median wall, user and system time and peak memory (the largest
resident set, from the kernel's accounting of the finished process), and the ratios A/B pair by
pair as min, median and max, so that a comparison holds while the machine's speed drifts. Output
goes to /dev/null; the commands are split as a shell splits words, and given no shell.

Usage: bench/pairs.py [-n PAIRS] [--warmup N] [--pin CPUS] 'COMMAND A' ['COMMAND B']
       e.g. bench/pairs.py -n 4 'build/phi 1000000000' '/tmp/before/build/phi 1000000000'
            bench/pairs.py --pin 0,1 'build/phi -T 2 100000000' 'build/phi -T 1 100000000'
With one command, its runs alone.
"""
import argparse
import os
import shlex
import statistics
import time

from phirun import cpu_name


def run(argv, cpus):
    """Runs argv once with its output thrown away; returns (wall, user, sys seconds, peak bytes, status)."""
    begun = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            if cpus:
                os.sched_setaffinity(0, cpus)
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - begun
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)


def spread(values):
    """min, median and max of values, formatted."""
    return f"{min(values):.4g} / {statistics.median(values):.4g} / {max(values):.4g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", type=int, default=5, help="counted runs of each command (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="runs of each not counted, first (default 1)")
    parser.add_argument("--pin", default="", help="processors to run on, as 0,1")
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    if len(args.commands) > 2:
        parser.error("one or two commands")
    commands = [shlex.split(c) for c in args.commands]
    cpus = {int(c) for c in args.pin.split(",")} if args.pin else set()
    for _ in range(args.warmup):
        for argv in commands:
            run(argv, cpus)
    runs = [[] for _ in commands]
    for round_ in range(args.n):
        order = range(len(commands)) if round_ % 2 == 0 else reversed(range(len(commands)))
        for i in order:
            runs[i].append(run(commands[i], cpus))
    print(f"{cpu_name()}, {os.cpu_count()} processors"
          f"{', pinned to ' + args.pin if cpus else ''}; {args.n} runs of each after {args.warmup} warm-up")
    names = "AB"
    for i, command in enumerate(args.commands):
        figures = runs[i]
        failed = [r[4] for r in figures if r[4] != 0]
        print(f"{names[i]}: {command}{'  (exit status ' + str(failed[0]) + ')' if failed else ''}")
        print(f"   wall {spread([r[0] for r in figures])} s   user {spread([r[1] for r in figures])} s"
              f"   sys {spread([r[2] for r in figures])} s   peak {spread([r[3] / 1e6 for r in figures])} MB")
    if len(commands) == 2:
        print("A/B, pair by pair (min / median / max):")
        for label, k in (("wall", 0), ("cpu", None), ("peak", 3)):
            if k is None:
                ratios = [(a[1] + a[2]) / (b[1] + b[2]) for a, b in zip(*runs)]
            else:
                ratios = [a[k] / b[k] for a, b in zip(*runs)]
            print(f"   {label} {spread(ratios)}")


if __name__ == "__main__":
    main()
