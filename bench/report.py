#!/usr/bin/env python3
"""Runs bench_shader and prints its figures as Markdown tables: ns per call
next to the inline floor with their ratio, and throughput by thread count
with the scaling against one thread.

Usage: bench/report.py [BUILD_DIR] [extra benchmark flags...]
"""
import json
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
extra = sys.argv[2:]
out = subprocess.run([f"{build}/bin/bench_shader", "--benchmark_format=json",
                      "--benchmark_min_time=0.3", *extra],
                     check=True, capture_output=True, text=True).stdout
runs = {b["name"]: b for b in json.loads(out)["benchmarks"]}

print("| path | linked | call ns | floor ns | ratio |")
print("|---|---|---|---|---|")
for name, run in runs.items():
    if not name.startswith("shade/"):
        continue
    path, link = name[len("shade/"):].rsplit("/", 1)
    floor = runs.get("floor/" + name[len("shade/"):])
    if floor is None:
        continue
    ns, floor_ns = run["real_time"], floor["real_time"]
    print(f"| {path} | {link} | {ns:.2f} | {floor_ns:.2f} | {ns / floor_ns:.2f} |")

print()
print("| threads | calls per second | scaling | scaling / threads |")
print("|---|---|---|---|")
single = None
for name, run in runs.items():
    if not name.startswith("throughput"):
        continue
    threads = int(name.rsplit(":", 1)[1])
    rate = run["items_per_second"]
    single = single or rate
    print(f"| {threads} | {rate / 1e6:.1f} M | {rate / single:.2f} | {rate / single / threads:.2f} |")
