#!/usr/bin/env python3
"""Times `phi -T N PLACES` for N threads and each set of the transform's kernels this processor
runs (PHI_KERNELS), whole process, its listing to /dev/null: the runs alternated round by round, the
medians of the wall and CPU times printed with the speed-up over one thread and the serial fraction
it implies by Amdahl's law, f = (1/S - 1/P) / (1 - 1/P) for the speed-up S on P = min(N, processors)
processors; the processors kept busy (CPU time over wall time) and the work of all threads against
that of the first row's (CPU time over its CPU time). With --roofline, also the memory's bandwidth on
each thread count (build/bench/bandwidth) and the bytes moved per place from the model of the
traffic (bench/traffic.py), and what share of the bandwidth the run's bytes take over its wall time:
how close each row is to what the memory allows. With --plot FILE, also draws the speed-ups as an
SVG with gnuplot.

Usage: bench/scaling.py [--rounds N] [--places N,N,...] [--threads N,N,...] [--kernels NAME,...]
                        [--roofline] [--plot FILE] [BUILD_DIR]
       (default: 3 rounds, 10000000,100000000,1000000000 places, 1,2,4,8 threads, every set of
       kernels this processor runs, build)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from phirun import cpu_name
import traffic

KERNELS = ["portable", "avx2", "avx512ifma"]


def runnable_kernels(phi):
    """The kernel sets phi runs on this processor."""
    return [name for name in KERNELS
            if subprocess.run([phi, "0"], env=dict(os.environ, PHI_KERNELS=name), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0]


def timed(argv, env):
    """Runs argv to completion with its output to /dev/null; (wall seconds, CPU seconds)."""
    begun = time.perf_counter()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - begun
    if status != 0:
        raise SystemExit(f"{' '.join(argv)} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime


def bandwidths(build, threads):
    """The memory's bandwidth in bytes a second on each of threads, from build/bench/bandwidth."""
    program = os.path.join(build, "bench", "bandwidth")
    if not os.path.exists(program):
        raise SystemExit(f"scaling: no {program}: build the benchmarks (cmake --build {build} --target bandwidth)")
    run = subprocess.run([program] + [str(n) for n in threads], capture_output=True, text=True, check=True)
    found = {}
    for line in run.stdout.splitlines():
        # "threads N: X GB/s"
        count, rate = line.split(":")
        found[int(count.split()[1])] = float(rate.split()[0]) * 1e9
    return found


def serial_fraction(speedup, processors):
    """Amdahl's serial fraction for speedup on processors (> 1)."""
    return (1 / speedup - 1 / processors) / (1 - 1 / processors)


def plot(rows, threads, path):
    """Draws the speed-ups of rows (places, kernels, N, wall, cpu, speedup, fraction) against N."""
    if shutil.which("gnuplot") is None:
        print(f"no plot: gnuplot is not installed (apt-get install gnuplot-nox)")
        return
    series = {}
    for places, kernels, count, _, _, speedup, _ in rows:
        series.setdefault((places, kernels), []).append((count, speedup))
    with tempfile.TemporaryDirectory() as scratch:
        commands = [
            "set terminal svg size 720,480 dynamic font 'sans,12'",
            f"set output '{path}'",
            "set title 'phi: speed-up over one thread'",
            "set xlabel 'threads (-T)'",
            "set ylabel 'time on one thread / time'",
            "set key left top",
            "set grid",
            f"set xtics ({', '.join(str(n) for n in threads)})",
            f"set xrange [0.5:{max(threads) + 0.5}]",
            "set yrange [0:*]",
        ]
        plots = [f"x <= {os.cpu_count()} ? x : {os.cpu_count()} title 'ideal on {os.cpu_count()} processors' "
                 "with lines dashtype 2 lc rgb 'gray'"]
        for index, ((places, kernels), points) in enumerate(sorted(series.items())):
            data = os.path.join(scratch, f"series{index}.dat")
            with open(data, "w") as out:
                for count, speedup in points:
                    out.write(f"{count} {speedup}\n")
            plots.append(f"'{data}' using 1:2 title '10^{len(str(places)) - 1} places, {kernels}' "
                         "with linespoints")
        commands.append("plot " + ", ".join(plots))
        subprocess.run(["gnuplot"], input="\n".join(commands).encode(), check=True)
    print(f"plot: {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--places", default="10000000,100000000,1000000000")
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--kernels", help="the sets of kernels to time, of those this processor runs")
    parser.add_argument("--roofline", action="store_true",
                        help="also the bandwidth on each thread count and the bytes per place of the model")
    parser.add_argument("--plot", help="an SVG file to draw the speed-ups in")
    parser.add_argument("build", nargs="?", default="build", help="the build folder holding phi (default: build)")
    options = parser.parse_args()
    phi = os.path.join(options.build, "phi")
    places = [int(p) for p in options.places.split(",") if p]
    threads = [int(t) for t in options.threads.split(",") if t]
    kernels = runnable_kernels(phi)
    if options.kernels:
        wanted = options.kernels.split(",")
        missing = [name for name in wanted if name not in kernels]
        if missing:
            raise SystemExit(f"scaling: this processor does not run the kernels {', '.join(missing)}")
        kernels = [name for name in kernels if name in wanted]
    processors = len(os.sched_getaffinity(0))
    times = {}  # (places, kernels, threads) -> [(wall, cpu)]
    for _ in range(options.rounds):
        for count in places:
            for kernel in kernels:
                for n in threads:
                    run = timed([phi, "-T", str(n), str(count)], dict(os.environ, PHI_KERNELS=kernel))
                    times.setdefault((count, kernel, n), []).append(run)
    print(f"machine: {cpu_name()}, {processors} processors for this process; medians of {options.rounds} "
          "alternated rounds, whole process, listing to /dev/null")
    header = ["places", "kernels", "-T", "wall s", "cpu s", "speed-up", "serial fraction", "busy", "work"]
    if options.roofline:
        rates = bandwidths(options.build, threads)
        counting = traffic.build("build-traffic")
        moved = {(count, n): sum(traffic.bytes_moved(counting, count, n).values()) for count in places for n in threads}
        print("bandwidth (bench/bandwidth, a triad): " +
              ", ".join(f"{rates[n] / 1e9:.0f} GB/s on {n}" for n in threads))
        header += ["bytes/place", "GB/s", "of bandwidth"]
    rows = []
    cells_rows = []
    for count in places:
        for kernel in kernels:
            one = statistics.median(wall for wall, _ in times[(count, kernel, threads[0])])
            onecpu = statistics.median(c for _, c in times[(count, kernel, threads[0])])
            for n in threads:
                wall = statistics.median(w for w, _ in times[(count, kernel, n)])
                cpu = statistics.median(c for _, c in times[(count, kernel, n)])
                speedup = one / wall
                used = min(n, processors)
                fraction = serial_fraction(speedup, used) if used > 1 else None
                row = [f"{count:,}", kernel, str(n), f"{wall:.3f}", f"{cpu:.3f}", f"{speedup:.2f}",
                       "-" if fraction is None else f"{fraction:.3f}", f"{cpu / wall:.1f}", f"{cpu / onecpu:.2f}"]
                if options.roofline:
                    rate = moved[(count, n)] / wall
                    row += [f"{moved[(count, n)] / count:.0f}", f"{rate / 1e9:.0f}", f"{rate / rates[n]:.2f}"]
                rows.append((count, kernel, n, wall, cpu, speedup, fraction))
                cells_rows.append(row)
    cells = cells_rows
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, h in enumerate(header)]
    print(" | ".join(h.rjust(w) for h, w in zip(header, widths)))
    print("-|-".join("-" * w for w in widths))
    for cell in cells:
        print(" | ".join(c.rjust(w) for c, w in zip(cell, widths)))
    print("speed-up: the wall time on -T " + str(threads[0]) + " over this one; serial fraction: what Amdahl's law "
          "implies on min(N, processors) processors; busy: CPU time over wall time; work: CPU time over that on -T " +
          str(threads[0]))
    if options.roofline:
        print("bytes/place: the model's (bench/traffic.py); GB/s: those bytes over the wall time; of bandwidth: "
              "that rate over the triad's on as many threads")
    if options.plot:
        plot(rows, threads, options.plot)


if __name__ == "__main__":
    main()
