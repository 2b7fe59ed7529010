#!/usr/bin/env python3
"""Times a run past memory against one in memory, run in turn, the order swapped every round: phi
--scratch=DIR --memory=SIZE PLACES (in a memory control group of GROUP bytes where given, the page
cache counted there) against phi AGAINST (PLACES where not given) in memory. Prints for each the
median wall time and peak memory, the bytes the run past memory read and wrote (the kernel's block
accounting of the finished process), the ratios pair by pair as min, median and max, and whether
the listings are identical (SHA-256 of each; only where AGAINST is PLACES).

Usage: bench/scratch.py [-n ROUNDS] [--memory SIZE] [--group BYTES] [--scratch DIR] [--against N]
                        [BUILD_DIR] PLACES
       e.g. bench/scratch.py -n 3 --memory 2G --group 3G build 10000000000
            bench/scratch.py -n 1 --memory 0 --against 17000000000 build 30000000000
"""
import argparse
import os
import statistics
import tempfile
import time

from phirun import cpu_name, digest


def size_bytes(text):
    """A size as sort -S takes it (K, M, G, T as powers of 1024) in bytes."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}
    if text and text[-1].upper() in units:
        return int(float(text[:-1]) * units[text[-1].upper()])
    return int(text)


class Group:
    """A memory control group of its own (cgroup v2, else v1's memory controller), removed after."""

    def __init__(self, limit):
        self.path = None
        for root, name in (("/sys/fs/cgroup", "memory.max"), ("/sys/fs/cgroup/memory", "memory.limit_in_bytes")):
            if os.path.exists(os.path.join(root, name if root.endswith("memory") else "cgroup.controllers")):
                path = os.path.join(root, f"phi-scratch-bench-{os.getpid()}")
                os.mkdir(path)
                with open(os.path.join(path, name), "w") as f:
                    f.write(str(limit))
                self.path = path
                return
        raise SystemExit("no memory control group can be made here")

    def enter(self):
        """Moves the calling process into the group."""
        with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))

    def remove(self):
        os.rmdir(self.path)


def run(argv, out, group=None):
    """Runs argv with standard output to the file out; returns (wall seconds, peak bytes, bytes read,
    bytes written, status)."""
    begun = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            if group is not None:
                group.enter()
            fd = os.open(out, os.O_WRONLY | os.O_CREAT | (os.O_TRUNC if out != os.devnull else 0), 0o600)
            os.dup2(fd, 1)
            null = os.open(os.devnull, os.O_RDWR)
            os.dup2(null, 0)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - begun
    return wall, usage.ru_maxrss * 1024, usage.ru_inblock * 512, usage.ru_oublock * 512, os.waitstatus_to_exitcode(status)


def spread(values):
    return f"{min(values):.3g} / {statistics.median(values):.3g} / {max(values):.3g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=3, help="rounds (default 3)")
    parser.add_argument("--memory", default="2G", help="--memory of the run past memory (0: none given)")
    parser.add_argument("--group", default="", help="a memory control group of this size for it")
    parser.add_argument("--scratch", default="/var/tmp", help="the DIR of --scratch, and of the listings")
    parser.add_argument("--against", default="", help="the count of the run in memory (default PLACES)")
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("places")
    args = parser.parse_args()
    phi = os.path.join(args.build, "phi")
    against = args.against or args.places
    past = [phi, "--scratch=" + args.scratch] + ([f"--memory={args.memory}"] if args.memory != "0" else [])
    past.append(args.places)
    group = Group(size_bytes(args.group)) if args.group else None
    rows = {"memory": [], "scratch": []}
    same = True
    try:
        with tempfile.TemporaryDirectory(dir=args.scratch) as folder:
            # Listings of different counts are not compared: thrown away.
            compared = against == args.places
            outs = {name: os.path.join(folder, name) if compared else os.devnull for name in ("memory", "scratch")}
            argvs = {"memory": [phi, against], "scratch": past}
            for i in range(args.n):
                order = ["memory", "scratch"] if i % 2 == 0 else ["scratch", "memory"]
                for name in order:
                    result = run(argvs[name], outs[name], group if name == "scratch" else None)
                    assert result[4] == 0, f"{' '.join(argvs[name])} failed"
                    rows[name].append(result)
                if compared:
                    same = same and digest(outs["memory"]) == digest(outs["scratch"])
                    for path in outs.values():
                        os.remove(path)
    finally:
        if group is not None:
            group.remove()
    print(f"{cpu_name()}, {os.cpu_count()} processors")
    for name, argv in (("memory", [phi, against]), ("scratch", past)):
        walls = [r[0] for r in rows[name]]
        print(f"{' '.join(argv)}: {statistics.median(walls):.2f} s, peak {max(r[1] for r in rows[name]) / 1e9:.2f} GB")
    scratch = rows["scratch"]
    print(f"past memory read {statistics.median(r[2] for r in scratch) / 1e9:.1f} GB and wrote "
          f"{statistics.median(r[3] for r in scratch) / 1e9:.1f} GB" + (f" in a group of {args.group}" if group else ""))
    ratios = [s[0] / m[0] for s, m in zip(scratch, rows["memory"])]
    print(f"time past memory / in memory, pair by pair (min / median / max): {spread(ratios)}")
    if against == args.places:
        print("listings identical" if same else "LISTINGS DIFFER")


if __name__ == "__main__":
    main()
