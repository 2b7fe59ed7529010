#!/usr/bin/env python3
"""Times a run with --scratch whole, then one killed by SIGKILL part way through and the same command
again, which goes on from its last checkpoint: prints the two runs together as a multiple of the
whole run's time, and whether the listings are identical (SHA-256 of each).

Usage: bench/resume.py [--at FRACTION] [--scratch DIR] [--memory SIZE] [BUILD_DIR] PLACES
       e.g. bench/resume.py --at 0.5 build 10000000000
            bench/resume.py --at 0.5 --memory 2G build 10000000000   (past memory)
"""
import argparse
import os
import signal
import subprocess
import tempfile
import time

from phirun import cpu_name, digest


def timed(argv, out, kill_after=None):
    """Runs argv with standard output to out; kills it after kill_after seconds when given. Returns
    (seconds, returncode, standard error)."""
    begun = time.perf_counter()
    with open(out, "wb") as sink:
        proc = subprocess.Popen(argv, stdout=sink, stderr=subprocess.PIPE)
        if kill_after is not None:
            try:
                proc.wait(timeout=kill_after)
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGKILL)
        err = proc.communicate()[1].decode()
    return time.perf_counter() - begun, proc.returncode, err


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--at", type=float, default=0.5, help="the fraction of the whole run's time to kill at")
    parser.add_argument("--scratch", default="/var/tmp", help="the DIR of --scratch")
    parser.add_argument("--memory", default="", help="the --memory of the runs, for a run past memory")
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("places")
    args = parser.parse_args()
    phi = os.path.join(args.build, "phi")
    argv = [phi, "--scratch=" + args.scratch] + ([f"--memory={args.memory}"] if args.memory else []) + [args.places]
    with tempfile.TemporaryDirectory(dir=args.scratch) as folder:
        whole_out = os.path.join(folder, "whole")
        again_out = os.path.join(folder, "again")
        whole, code, _ = timed(argv, whole_out)
        assert code == 0, "the whole run failed"
        killed, code, _ = timed(argv, again_out, kill_after=whole * args.at)
        again, code, err = timed(argv, again_out)
        assert code == 0, "the run after the kill failed"
        print(f"{cpu_name()}, {os.cpu_count()} processors; {' '.join(argv[1:])}")
        print(f"whole run {whole:.2f} s; killed after {killed:.2f} s; the same command again {again:.2f} s"
              f" ({err.strip() or 'no checkpoint was taken up'})")
        print(f"both runs together: {(killed + again) / whole:.3f} times the whole run")
        same = digest(whole_out) == digest(again_out)
        print("listings identical" if same else "LISTINGS DIFFER")


if __name__ == "__main__":
    main()
