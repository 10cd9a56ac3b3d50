#!/usr/bin/env python3
"""Side-by-side figures of libmarlune_crypto in one run.

ML-KEM-768 key generation, encapsulation and decapsulation against
@noble/post-quantum under Node (installed with npm into a throw-away folder),
the hybrid wrap and unwrap against a reference figure, and the payload
functions against raw libsodium XChaCha20-Poly1305 on the same sizes. The two
sides alternate for a few rounds and each figure is the median of its rounds,
so a busy machine slows both alike; each ratio is the median of the rounds' ratios,
and the payload and its raw counterpart run back to back for every size.

  bench/native/crypto/compare.py --bench <build>/bench/native/crypto/crypto_bench \\
      [--rounds 3] [--cpu 5] [--noble-dir DIR] [--before-bench OLD_BUILD/.../crypto_bench]
      [--wrap-before 4500] [--unwrap-before 4500]

--before-bench runs the crypto_bench of an earlier build in the same rounds, so its
figures stand beside today's; without it the wrap is compared with the fixed figures.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PAYLOAD_SIZES = (256, 4096, 1 << 20)
GOAL_MLKEM = 10.0
GOAL_WRAP = 5.0
GOAL_PAYLOAD = 0.9


def pinned(cmd, cpu):
    return (["taskset", "-c", str(cpu)] + cmd) if cpu is not None else cmd


def install_noble(folder):
    subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--silent", "@noble/post-quantum"],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL)


def noble_version(folder):
    path = os.path.join(folder, "node_modules", "@noble", "post-quantum", "package.json")
    with open(path) as f:
        return json.load(f)["version"]


def run_bench(bench, cpu, min_time, pattern):
    cmd = pinned([bench, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
                  f"--benchmark_filter={pattern}"], cpu)
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            continue
        figures[b["name"]] = b.get("items_per_second") or b.get("bytes_per_second")
    return figures


def run_noble(folder, cpu, seconds):
    shutil.copy(os.path.join(HERE, "noble_bench.mjs"), folder)
    out = subprocess.run(pinned(["node", "noble_bench.mjs", str(seconds)], cpu), cwd=folder,
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def median_of(rounds, key):
    values = [r[key] for r in rounds if key in r]
    return statistics.median(values) if values else None


def median_ratio(a_rounds, a_key, b_rounds, b_key):
    values = [a[a_key] / b[b_key] for a, b in zip(a_rounds, b_rounds) if a_key in a and b_key in b]
    return statistics.median(values) if values else None


def verdict(ratio, goal):
    return "ok" if ratio >= goal else "BELOW GOAL"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", required=True, help="path of the crypto_bench executable")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cpu", type=int, help="pin both sides to this CPU with taskset")
    ap.add_argument("--noble-dir", help="folder where @noble/post-quantum is already installed")
    ap.add_argument("--min-time", type=float, default=0.3, help="seconds per benchmark and round")
    ap.add_argument("--before-bench", help="crypto_bench of an earlier build, run in the same rounds")
    ap.add_argument("--wrap-before", type=float, default=4500.0, help="hybrid wraps per second before")
    ap.add_argument("--unwrap-before", type=float, default=4500.0, help="hybrid unwraps per second before")
    args = ap.parse_args()

    scratch = None
    folder = args.noble_dir
    if not folder:
        scratch = tempfile.mkdtemp(prefix="marlune-noble-")
        folder = scratch
        print(f"installing @noble/post-quantum into {folder}", file=sys.stderr)
        install_noble(folder)
    try:
        ours, noble, before, pairs = [], [], [], []
        for i in range(args.rounds):
            print(f"round {i + 1}/{args.rounds}", file=sys.stderr)
            ours.append(run_bench(args.bench, args.cpu, args.min_time, "MlKem|Hybrid|Payload"))
            pair = {}
            for name in ("Encrypt", "Decrypt"):
                for size in PAYLOAD_SIZES:
                    for kind in ("Payload", "RawXChaCha"):
                        key = f"BM_{kind}{name}/{size}"
                        pair.update(run_bench(args.bench, args.cpu, args.min_time, f"^{key}$"))
            pairs.append(pair)
            noble.append(run_noble(folder, args.cpu, args.min_time * 3))
            if args.before_bench:
                before.append(run_bench(args.before_bench, args.cpu, args.min_time, "MlKem|Hybrid|Payload"))
        version = noble_version(folder)
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)

    ok = True
    print(f"\nML-KEM-768, operations per second (median of {args.rounds} rounds; "
          f"@noble/post-quantum {version} under Node {subprocess.run(['node', '--version'], capture_output=True, text=True).stdout.strip()})")
    paths = (("AVX-512", 2), ("AVX2", 1), ("portable", 0))
    print("| operation | " + " | ".join(f"ours {p}" for p, _ in paths) + " | noble (JS) | "
          + " | ".join(f"ratio {p}" for p, _ in paths) + f" | goal >= {GOAL_MLKEM:g} |")
    print("|---" * (2 * len(paths) + 3) + "|")
    for op, name in (("keygen", "Keygen"), ("encaps", "Encaps"), ("decaps", "Decaps")):
        js = median_of(noble, op)
        keys = [f"BM_MlKem{name}/path:{n}" for _, n in paths]
        mine = [median_of(ours, k) for k in keys]
        ratios = [median_ratio(ours, k, noble, op) for k in keys]
        best = max(r for r in ratios if r)
        ok &= best >= GOAL_MLKEM
        print(f"| {op} | " + " | ".join(f"{v:,.0f}" if v else "n/a" for v in mine) + f" | {js:,.0f} | "
              + " | ".join(f"{r:.1f}" if r else "n/a" for r in ratios) + f" | {verdict(best, GOAL_MLKEM)} |")

    if before:
        print("\nBefore and now (the earlier build run in the same rounds)")
        print("| operation | before | now | speed-up |")
        print("|---|---|---|---|")
        rows = [(f"ML-KEM-768 {op}", f"BM_MlKem{name}", f"BM_MlKem{name}/path:{n}", "/s")
                for op, name in (("keygen", "Keygen"), ("encaps", "Encaps"), ("decaps", "Decaps"))
                for n in (max(n for _, n in paths if median_of(ours, f"BM_MlKem{name}/path:{n}")),)]
        rows += [("hybrid wrap", "BM_HybridWrap", "BM_HybridWrap", "/s"),
                 ("hybrid unwrap", "BM_HybridUnwrap", "BM_HybridUnwrap", "/s")]
        rows += [(f"payload {op} {size} B", f"BM_Payload{name}/{size}", f"BM_Payload{name}/{size}", " MB/s")
                 for op, name in (("encrypt", "Encrypt"), ("decrypt", "Decrypt")) for size in PAYLOAD_SIZES]
        for label, old_key, new_key, unit in rows:
            old, new = median_of(before, old_key), median_of(ours, new_key)
            if old and new:
                scale = 1e6 if unit == " MB/s" else 1
                speedup = median_ratio(ours, new_key, before, old_key)
                print(f"| {label} | {old / scale:,.0f}{unit} | {new / scale:,.0f}{unit} | {speedup:.1f} |")

    print("\nHybrid key wrap, operations per second")
    print(f"| operation | now | before | ratio | goal >= {GOAL_WRAP:g} |")
    print("|---|---|---|---|---|")
    for op, key, fixed in (("wrap", "BM_HybridWrap", args.wrap_before),
                           ("unwrap", "BM_HybridUnwrap", args.unwrap_before)):
        now = median_of(ours, key)
        was = median_of(before, key) if before else fixed
        ratio = median_ratio(ours, key, before, key) if before else now / fixed
        ok &= ratio >= GOAL_WRAP
        print(f"| {op} | {now:,.0f} | {was:,.0f} | {ratio:.1f} | {verdict(ratio, GOAL_WRAP)} |")

    print("\nPayload against raw libsodium XChaCha20-Poly1305, MB per second")
    print(f"| operation | size | ours | raw libsodium | ratio | goal >= {GOAL_PAYLOAD:g} |")
    print("|---|---|---|---|---|---|")
    for op, name in (("encrypt", "Encrypt"), ("decrypt", "Decrypt")):
        for size in PAYLOAD_SIZES:
            mine_key, raw_key = f"BM_Payload{name}/{size}", f"BM_RawXChaCha{name}/{size}"
            mine, raw = median_of(pairs, mine_key), median_of(pairs, raw_key)
            ratio = median_ratio(pairs, mine_key, pairs, raw_key)
            ok &= ratio >= GOAL_PAYLOAD
            print(f"| {op} | {size} | {mine / 1e6:,.1f} | {raw / 1e6:,.1f} | {ratio:.2f} | "
                  f"{verdict(ratio, GOAL_PAYLOAD)} |")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
