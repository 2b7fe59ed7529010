"""For the benchmark scripts: runs the phi executable with piped input and reads back its listing, and
names the processor."""
import hashlib
import os
import platform
import signal
import subprocess
import time

RULE = b"=-" * 25


def read_until(process, marker):
    """Reads the process's output until marker has appeared, or to its end; returns all of it."""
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


def run_phi(phi, count):
    """Runs phi for count places, answering n; returns (seconds from start until the listing and the
    time line were written, the output). The closing hold is cut short."""
    begun = time.perf_counter()
    process = subprocess.Popen([phi], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    process.stdin.write(str(count).encode() + b" n\n")
    process.stdin.close()
    output = read_until(process, b" Seconds\n")
    taken = time.perf_counter() - begun
    process.send_signal(signal.SIGKILL)
    process.wait()
    return taken, output


def listing_of(phi_output):
    """The listing between the two separator lines of phi's transcript."""
    return phi_output.split(RULE + b"\n", 1)[1].split(b"\n", 1)[0]


if __name__ == "__main__":
    import argparse
    argparse.ArgumentParser(description=__doc__ + " A module for bench/targets.py, bench/peers.py and "
                            "bench/capacity.py; it runs nothing by itself.").parse_args()


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def digest(path):
    """The SHA-256 of the file at path, in hexadecimal."""
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 24), b""):
            sha.update(block)
    return sha.hexdigest()
