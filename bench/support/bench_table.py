#!/usr/bin/env python3
"""Prints the one results table of the benchmark command from the JSON
files that the benchmark programs wrote (one per program, named
<program>.json in the directory given as the first argument).

Each row pairs a library figure with its baseline measured in the same run:
difference = library - baseline, ratio = library / baseline."""
import json
import os
import sys


def load(directory):
    runs = {}
    for name in os.listdir(directory):
        if not name.endswith(".json"):
            continue
        try:
            with open(os.path.join(directory, name)) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        medians = {}
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            if b.get("run_type", "iteration") == "iteration":
                runs[b["name"]] = b
            elif b.get("aggregate_name") == "median":
                medians[b["run_name"]] = b
        # A benchmark run several times stands for the median of its runs.
        runs.update(medians)
    return runs


def ns(b):
    """Real time per iteration in ns."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def main():
    runs = load(sys.argv[1])

    def get(name, what="time", div=1.0):
        b = runs.get(name)
        if b is None:
            return None
        v = ns(b) if what == "time" else b.get(what)
        return None if v is None else v / div

    S = "BM_Send/plain0_lzosm4_1_lzodes2:"
    E = "BM_Encode/plain0_lzosm4_1_lzodes2:"
    EP = "BM_EncodePaired/lzosm4_1_lzodes2:"
    LZ = "BM_LzoVariant/lzo1x_1_:"
    R = "BM_Receive/tid3_0_tid1003_1_tid5x20_2:"
    M = "BM_MemcpyAnswer/tid3_0_tid1003_1_tid5x20_2:"
    RT = "BM_RoundTrip/iterations:1"
    SIM = "BM_Simulator/iterations:1"
    PT = "BM_RoundTripPinnedThread/iterations:1"
    C = "BM_Connections/connections:%d/iterations:1/real_time"
    CC = "BM_ConnectionsCanned/connections:%d/iterations:1/real_time"
    P = "BM_PlainRecords/tid3_0_tid1003_1_tid5x20_2:"
    SM = "BM_Sm4%s/bytes:%d/enc:%d"

    # (row, unit, library, baseline, target kind, target value)
    #   kind "ratio": library / baseline <= value; "diff": library - baseline
    #   <= value; "zero": library == 0; "min_ratio": ratio >= value; None: shown only.
    rows = [
        ("1 send plain: API_Send vs send()", "ns", get(S + "0", "lib_p50_ns"),
         get(S + "0", "raw_p50_ns"), "ratio", 1.05),
        ("1 encode plain vs memcpy", "ns", get(E + "0"), get("BM_MemcpyFrame"), "diff", 150),
        ("2 send LZO+SM4 vs blocks", "ns", get(S + "1", "lib_p50_ns"),
         get(S + "1", "raw_p50_ns"), "diff", 150),
        ("2 send LZO+DES vs blocks", "ns", get(S + "2", "lib_p50_ns"),
         get(S + "2", "raw_p50_ns"), "diff", 150),
        ("2 encode LZO+SM4 vs blocks", "ns", get(EP + "1", "lib_ns"), get(EP + "1", "raw_ns"),
         "diff", 150),
        ("2 encode LZO+DES vs blocks", "ns", get(EP + "2", "lib_ns"), get(EP + "2", "raw_ns"),
         "diff", 150),
        ("2 info: LZO1X-1(11) vs LZO1X-1", "ns", get(LZ + "11"), get(LZ + "0"), None, None),
        ("3 receive TID 3, per package", "ns", get(R + "0"), get(M + "0"), "diff", 300),
        ("3 receive 0x1003, per package", "ns", get(R + "1"), get(M + "1"), "diff", 300),
        ("3 receive TID 5, per record (20)", "ns", get(R + "2", div=20), get(M + "2", div=20),
         "diff", 300),
        ("3 receive TID 3 vs plain struct", "ns", get(R + "0"), get(P + "0"), "ratio", 3.0),
        ("3 receive 0x1003 vs plain struct", "ns", get(R + "1"), get(P + "1"), "ratio", 3.0),
        ("3 receive TID 5 vs plain, per rec", "ns", get(R + "2", div=20), get(P + "2", div=20),
         "ratio", 3.0),
        ("4 market data, per quote (10)", "ns", get("BM_MarketData", div=10),
         get("BM_MemcpyDatagram", div=10), "diff", 100),
        ("4 market data vs plain, per quote", "ns", get("BM_MarketData", div=10),
         get("BM_PlainQuotes", div=10), "ratio", 3.0),
        ("2 SM4 decipher 240 B: link vs gcrypt", "ns", get(SM % ("LinkCipher", 240, 0)),
         get(SM % ("Libgcrypt", 240, 0)), "ratio", 1.3),
        ("2 info: SM4 decipher 240 B crypto/gcrypt", "ns", get(SM % ("Libcrypto", 240, 0)),
         get(SM % ("Libgcrypt", 240, 0)), None, None),
        ("2 info: SM4 decipher 4160 B crypto/gcrypt", "ns", get(SM % ("Libcrypto", 4160, 0)),
         get(SM % ("Libgcrypt", 4160, 0)), None, None),
        ("2 info: SM4 encipher 240 B crypto/gcrypt", "ns", get(SM % ("Libcrypto", 240, 1)),
         get(SM % ("Libgcrypt", 240, 1)), None, None),
        ("2 SM4 encipher 240 B: link vs crypto", "ns", get(SM % ("LinkCipher", 240, 1)),
         get(SM % ("Libcrypto", 240, 1)), None, None),
        ("5 round trip median", "ns", get(RT, "lib_p50_ns"), get(RT, "raw_p50_ns"), "ratio", 1.15),
        ("5 round trip p99", "ns", get(RT, "lib_p99_ns"), get(RT, "raw_p99_ns"), "ratio", 1.25),
        ("5 round trip p99.9", "ns", get(RT, "lib_p999_ns"), get(RT, "raw_p999_ns"), None, None),
        ("5 pinned receive thread median", "ns", get(PT, "lib_p50_ns"), get(PT, "raw_p50_ns"),
         "ratio", 1.15),
        ("5 pinned receive thread p99", "ns", get(PT, "lib_p99_ns"), get(PT, "raw_p99_ns"),
         "ratio", 1.25),
        ("5 simulator round trip median", "ns", get(SIM, "lib_p50_ns"), get(RT, "raw_p50_ns"),
         None, None),
        ("5 simulator round trip p99", "ns", get(SIM, "lib_p99_ns"), get(RT, "raw_p99_ns"),
         None, None),
    ]
    for label, name in (("send plain", S + "0"), ("send LZO+SM4", S + "1"),
                        ("send LZO+DES", S + "2"), ("encode plain", E + "0"),
                        ("receive TID 3", R + "0"), ("receive 0x1003", R + "1"),
                        ("receive TID 5 x20", R + "2"), ("market data x10", "BM_MarketData"),
                        ("round trip", RT)):
        rows.append(("6 allocs/msg " + label, "n", get(name, "allocs"), 0.0, "zero", 0))
    one = get(C % 1, "orders_per_s")
    for n in (2, 4, 8):
        target = 6.0 / 8.0 if n == 8 and os.cpu_count() >= 8 else None
        rows.append(("7 scale %d conns vs %d x 1 conn" % (n, n), "ord/s", get(C % n, "orders_per_s"),
                     None if one is None else one * n, "min_ratio" if target else None, target))

    one = get(CC % 1, "orders_per_s")
    for n in (2, 4, 8, 16):
        target = 6.0 / 8.0 if n == 8 else None
        rows.append(("7 canned peers %d conns vs %d x 1" % (n, n), "ord/s",
                     get(CC % n, "orders_per_s"), None if one is None else one * n,
                     "min_ratio" if target else None, target))
    rows.append(("7 canned peers 16 conns vs 8 conns", "ord/s", get(CC % 16, "orders_per_s"),
                 get(CC % 8, "orders_per_s"), "min_ratio", 1.0))
    rows.append(("7 canned CPU/order 8 conns vs 1", "us", get(CC % 8, "cpu_us_per_order"),
                 get(CC % 1, "cpu_us_per_order"), "ratio", 1.3))
    # The same traffic on plain sockets without the library: what the
    # machine's loopback and thread wake-ups allow.
    CR = "BM_ConnectionsRaw/connections:%d/iterations:1/real_time"
    one = get(CR % 1, "orders_per_s")
    for n in (8, 16):
        rows.append(("7 info: raw sockets %d conns vs %d x 1" % (n, n), "ord/s",
                     get(CR % n, "orders_per_s"), None if one is None else one * n, None, None))
    for n in (1, 8):
        rows.append(("7 info: canned vs raw sockets, %d conn%s" % (n, "s" if n > 1 else ""), "ord/s",
                     get(CC % n, "orders_per_s"), get(CR % n, "orders_per_s"), None, None))
        rows.append(("7 info: CPU/order canned vs raw, %d conn%s" % (n, "s" if n > 1 else ""), "us",
                     get(CC % n, "cpu_us_per_order"), get(CR % n, "cpu_us_per_order"), None,
                     None))
    # Tens of connections in one process, beside plain sockets doing the same
    # traffic, and what each connection costs in CPU and threads.
    for n in (32, 64):
        rows.append(("7 canned vs raw sockets, %d conns" % n, "ord/s", get(CC % n, "orders_per_s"),
                     get(CR % n, "orders_per_s"), "min_ratio", 0.85))
    rows.append(("7 canned CPU/order 64 conns vs 1", "us", get(CC % 64, "cpu_us_per_order"),
                 get(CC % 1, "cpu_us_per_order"), "ratio", 1.3))
    rows.append(("7 info: CPU/order canned vs raw, 64 conns", "us",
                 get(CC % 64, "cpu_us_per_order"), get(CR % 64, "cpu_us_per_order"), None, None))
    rows.append(("7 info: threads/conn canned vs raw, 64", "n", get(CC % 64, "threads_per_conn"),
                 get(CR % 64, "threads_per_conn"), None, None))
    # Caller-driven: one thread turns the loops of all the connections.
    OE = "BM_ConnectionsOneEventThread/connections:%d/iterations:1/real_time"
    for n in (8, 64):
        rows.append(("7 info: one event thread vs receive threads, %d" % n, "ord/s",
                     get(OE % n, "orders_per_s"), get(CC % n, "orders_per_s"), None, None))
    PE = "BM_ConnectionsPolledEvents/connections:%d/iterations:1/real_time"
    for n in (8, 64):
        rows.append(("7 info: one polling event thread vs busy, %d" % n, "ord/s",
                     get(PE % n, "orders_per_s"), get(OE % n, "orders_per_s"), None, None))
    rows.append(("7 info: CPU/order one event thread vs recv thr, 64", "us",
                 get(OE % 64, "cpu_us_per_order"), get(CC % 64, "cpu_us_per_order"), None, None))
    PC = "BM_PackageOrderCycleThreads/real_time/threads:%d"
    one = get(PC % 1, "items_per_second")
    for n in (2, 4, 8):
        rows.append(("7 package cycle %d threads vs %d x 1" % (n, n), "pkg/s",
                     get(PC % n, "items_per_second"), None if one is None else one * n, None, None))

    # The shared library's exports (dlopen) against the same exports linked
    # statically, timed in turn in one loop.
    SH = "BM_SharedSend/send0_buildsend1_build2:%d"
    for label, name in (("send", SH % 0), ("order built member by member, sent", SH % 1),
                        ("order built member by member", SH % 2),
                        ("receive 0x1003, every member read", "BM_SharedReceive")):
        rows.append(("8 shared library: " + label, "ns", get(name, "shared_ns"),
                     get(name, "static_ns"), "ratio", 1.10))

    # The capture decoder against a bare read of the same capture file.
    DEC = "BM_CaptureDecode/enciphered:%d/summary:%d/iterations:1/repeats:3/real_time"
    RD = "BM_CaptureRead/enciphered:%d/iterations:3/real_time"
    PW = "BM_CapturePcap/enciphered:%d/iterations:3/real_time"
    TS = "BM_CaptureTshark/enciphered:0/iterations:1/real_time"
    rows += [
        ("9 decode plain, text out, vs bare read", "MB/s", get(DEC % (0, 0), "MB_per_s"),
         get(RD % 0, "MB_per_s"), "min_ratio", 0.5),
        ("9 info: decode plain, summary, vs read", "MB/s", get(DEC % (0, 1), "MB_per_s"),
         get(RD % 0, "MB_per_s"), None, None),
        ("9 info: decode LZO+SM4, text, vs read", "MB/s", get(DEC % (1, 0), "MB_per_s"),
         get(RD % 1, "MB_per_s"), None, None),
        ("9 info: decode LZO+SM4, summary, vs read", "MB/s", get(DEC % (1, 1), "MB_per_s"),
         get(RD % 1, "MB_per_s"), None, None),
        ("9 info: libpcap packet walk vs read", "MB/s", get(PW % 0, "MB_per_s"),
         get(RD % 0, "MB_per_s"), None, None),
        ("9 info: tshark + dissector vs decode", "MB/s", get(TS, "MB_per_s"),
         get(DEC % (0, 0), "MB_per_s"), None, None),
        ("9 info: decode packages/s plain, text", "pkg/s", get(DEC % (0, 0), "packages_per_s"),
         None, None, None),
        ("9 info: decode packages/s LZO+SM4, text", "pkg/s",
         get(DEC % (1, 0), "packages_per_s"), None, None, None),
    ]

    def fmt(v, unit):
        if v is None:
            return "-"
        if unit == "n":
            return "%.4g" % v
        return "%.0f" % v if abs(v) >= 100 else "%.1f" % v

    header = ("row", "unit", "library", "baseline", "difference", "ratio", "target", "met")
    table = []
    for label, unit, lib, base, kind, value in rows:
        diff = None if lib is None or base is None else lib - base
        ratio = None if lib is None or not base else lib / base
        if kind == "ratio":
            target, met = "<= %.2fx" % value, ratio is not None and ratio <= value
        elif kind == "diff":
            target, met = "<= +%d ns" % value, diff is not None and diff <= value
        elif kind == "zero":
            target, met = "0", lib is not None and lib < 1e-3
        elif kind == "min_ratio":
            target, met = ">= %.2fx" % value, ratio is not None and ratio >= value
        else:
            target, met = "", None
        if lib is None:
            met = None
        table.append((label, unit, fmt(lib, unit), fmt(base, unit), fmt(diff, unit),
                      "-" if ratio is None else "%.3f" % ratio, target,
                      "" if met is None else ("yes" if met else "NO")))
    widths = [max(len(str(r[i])) for r in table + [header]) for i in range(len(header))]
    line = "| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |"
    print(line)
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in table:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")


if __name__ == "__main__":
    main()
