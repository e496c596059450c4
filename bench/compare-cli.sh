#!/usr/bin/env bash
# Wall time of whole `ondrel-cli transcribe` runs (one process each), two binaries alternated run
# by run so both see the same machine load; prints each one's median and the ratio.
#   bench/compare-cli.sh OLD_BINARY NEW_BINARY CLIP MODEL [RUNS]
set -euo pipefail
old=$1 new=$2 clip=$3 model=$4 runs=${5:-21}
python3 - "$old" "$new" "$clip" "$model" "$runs" <<'PY'
import os, resource, statistics, subprocess, sys, time
old, new, clip, model, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
times = {old: [], new: []}
cpu = {old: [], new: []}
outputs = {}
for i in range(runs + 1):
    for binary in ((old, new) if i % 2 == 0 else (new, old)):
        start = time.perf_counter()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        out = subprocess.run([binary, "transcribe", clip, "--model", model], capture_output=True, text=True, check=True).stdout
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if i > 0:  # the first round warms the page cache
            times[binary].append(time.perf_counter() - start)
            cpu[binary].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
        outputs[binary] = out
print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores, {runs} runs each")
for name, binary in (("old", old), ("new", new)):
    print(f"{name}: median {statistics.median(times[binary]):.3f} s (min {min(times[binary]):.3f}, max {max(times[binary]):.3f}),"
          f" CPU (user + system) median {statistics.median(cpu[binary]):.3f} s")
print(f"new / old: {statistics.median(times[new]) / statistics.median(times[old]):.2f}")
print("same output" if outputs[old] == outputs[new] else "OUTPUTS DIFFER")
PY
