#!/usr/bin/env python3
"""Runs every fuzz input of a directory once fault-free to count its calls of the
file-slot fault seam, then once for every k with the k-th call failing, through
korvelin_faults (build it with ASan for the strongest check).  Every run must end
by itself with status 0 or 2.

  fuzz/fault_sweep.py path/to/korvelin_faults [directory, default fuzz/corpus]

Prints the fault points of each input, every run that ended otherwise, and the
totals.  Only the standard library is used.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

MARK = b"|KV|"
SWITCHES = "FfTtBbIiSsLlXxOo347RrJj"


def decode(data):
    parts = data.split(MARK, 3)
    args = []
    for w in parts[0].split()[:12]:
        w = w[:16].split(b"\0")[0]
        if len(w) >= 2 and w[:1] == b"/" and chr(w[1]) in SWITCHES:
            if w[1:2] in (b"L", b"l"):
                digits = w[2:].lstrip(b" +")
                if digits.isdigit() and int(digits) > 200000:
                    w = b"/L200000"
            args.append(w)
    return parts, args


def run(exe, path, k):
    parts, args = decode(open(path, "rb").read())
    if len(parts) < 2:
        return 0, b"", 0
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "T.DBF"), "wb").write(parts[1][:65536])
        if len(parts) > 2:
            for name in ("T.DBT", "T.FPT"):
                open(os.path.join(d, name), "wb").write(parts[2][:65536])
        env = dict(os.environ)
        log = d + ".log"
        if k:
            env["KORVELIN_FAULT_AT"] = str(k)
        else:
            env["KORVELIN_FAULT_LOG"] = log
        r = subprocess.run([exe, "T.DBF"] + args, cwd=d, input=parts[3][:4096] if len(parts) > 3 else b"",
                           capture_output=True, env=env, timeout=60)
        calls = 0
        if not k and os.path.exists(log):
            calls = len(open(log, "rb").read().splitlines())
            os.unlink(log)
        return r.returncode, r.stderr[-400:], calls


def main():
    exe = os.path.abspath(sys.argv[1])
    folder = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "corpus")
    inputs = [os.path.join(folder, f) for f in sorted(os.listdir(folder))]
    runs = findings = 0
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for path in inputs:
            _, _, calls = run(exe, path, 0)
            jobs = {pool.submit(run, exe, path, k): k for k in range(1, calls + 1)}
            for job, k in jobs.items():
                status, err, _ = job.result()
                runs += 1
                if status not in (0, 2):
                    findings += 1
                    print("FINDING %s call %d: status %d\n%s" % (path, k, status, err.decode("latin-1")))
            print("%-20s %4d fault points" % (os.path.basename(path), calls), flush=True)
    print("%d runs, %d findings" % (runs, findings))
    sys.exit(1 if findings else 0)


if __name__ == "__main__":
    main()
