#!/usr/bin/env python3
"""Runs the benchmarks of a build and prints each figure against its goal, one line per figure.

    python3 bench/report.py BUILD_DIR [--only NAME] [--repetitions N] [--strict]

Adding a figure: append an Entry to FIGURES below. `measure` is a function of the Context that
returns a Measurement (use gbench() for a Google Benchmark program and run_json() for a plain
program that prints one JSON object); `goal` says which way is good. A figure that is itself a
ratio against a baseline measured in the same run (such as the pty loop) computes both sides in
its measure function and returns the ratio, with the two sides as its detail text.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
from dataclasses import dataclass
from typing import Callable, List, Optional


@dataclass
class Context:
    build: str  # the build folder
    repetitions: int

    def path(self, *parts: str) -> str:
        return os.path.join(self.build, *parts)

    def env(self) -> dict:
        """Environment for benchmark programs: where the simulator and the pty shim are."""
        env = dict(os.environ)
        env["AIRDECK_SIM_BIN"] = self.path("src", "airdeck-sim")
        env["AIRDECK_PTY_SHIM"] = self.path("tests", "libairdeck_pty_shim.so")
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        env.pop("LD_PRELOAD", None)
        # The simulator answers at once unless a figure asks for wire time (--wire-time): the
        # transport figures measure the console's own cost.
        env["AIRDECK_SIM_WIRE_TIME"] = "off"
        return env


@dataclass
class Measurement:
    value: float
    unit: str
    detail: str = ""


@dataclass
class Goal:
    op: str  # "<=" (smaller is better) or ">="
    value: float

    def met(self, v: float) -> bool:
        return v <= self.value if self.op == "<=" else v >= self.value

    def __str__(self) -> str:
        return f"{self.op} {self.value:g}"


@dataclass
class Entry:
    name: str
    measure: Callable[[Context], Measurement]
    goal: Goal


class BenchError(Exception):
    pass


def run(cmd: List[str], ctx: Context, timeout: int = 600) -> str:
    try:
        done = subprocess.run(cmd, env=ctx.env(), capture_output=True, text=True, timeout=timeout)
    except FileNotFoundError:
        raise BenchError(f"not built: {cmd[0]}")
    except subprocess.TimeoutExpired:
        raise BenchError(f"timed out: {' '.join(cmd)}")
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["(no message)"])[-1]
        raise BenchError(f"{os.path.basename(cmd[0])} failed ({done.returncode}): {last}")
    return done.stdout


def gbench(ctx: Context, program: str, name: str, field: str, extra: Optional[List[str]] = None) -> List[dict]:
    """Runs one Google Benchmark and returns its per-repetition results (the runs, not aggregates)."""
    # A name may carry suffixes such as "/min_time:2.000/real_time".
    cmd = [ctx.path("bench", program), f"--benchmark_filter=^{name}(/|$)", "--benchmark_format=json",
           f"--benchmark_repetitions={ctx.repetitions}"] + (extra or [])
    data = parse_json(run(cmd, ctx), program)
    runs = [b for b in data.get("benchmarks", []) if b.get("run_type") == "iteration"]
    for b in runs:
        if b.get("error_occurred"):
            raise BenchError(f"{name}: {b.get('error_message')}")
        if field not in b:
            raise BenchError(f"{name}: no field {field}")
    if not runs:
        raise BenchError(f"{name}: no result")
    return runs


def parse_json(text: str, program: str) -> dict:
    try:
        return json.loads(text)
    except json.JSONDecodeError as e:
        raise BenchError(f"{program}: output is not JSON ({e})")


def run_json(ctx: Context, program: str, args: List[str]) -> dict:
    """Runs a plain program that prints one JSON object."""
    return parse_json(run([ctx.path("bench", program)] + args, ctx), program)


# ---- figures -------------------------------------------------------------------------------------

def transaction_cpu(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_transaction", "BM_Transaction", "cpu_time")
    # cpu_time is per iteration, one iteration is one transaction; reported in the time unit.
    values = [b["cpu_time"] for b in runs]
    assert all(b["time_unit"] == "us" for b in runs)
    return Measurement(statistics.median(values), "us",
                       f"median of {len(values)}, {runs[0]['iterations']} transactions each")


def pty_ratio(ctx: Context) -> Measurement:
    # Interleave the two sides so that a change in machine load affects both alike.
    ours, plain = [], []
    for _ in range(ctx.repetitions):
        plain.append(run_json(ctx, "plain_pty_loop", [ctx.env()["AIRDECK_SIM_BIN"], "2"])["per_second"])
        runs = gbench(ctx, "bench_link_pty", "BM_PtyTransactions", "items_per_second",
                      ["--benchmark_repetitions=1"])
        ours.append(runs[0]["items_per_second"])
    o, p = statistics.median(ours), statistics.median(plain)
    return Measurement(o / p, "x", f"{o:,.0f}/s through the transport vs {p:,.0f}/s plain C")


def cli_levels_ratio(ctx: Context) -> Measurement:
    # airdeck-cli levels 01 --count 1000 --interval 0 through the real transport against the demo
    # receivers on a pseudo-terminal, answering at once (the demo scenario's reply delay is turned
    # off), as a user runs it: the time per poll from the polls' own timestamps (the start-up left
    # out) over the plain C loop's time per transaction against the same receivers with the same
    # level request. Each repetition runs the plain loop for about as long as the tool polls, right
    # before it, and the figure is the median of the repetitions' ratios: the machine's speed
    # drifts between seconds, a pair shares it. One pair can be 15 % off either way on a busy
    # machine, so there are at least 15 pairs (about a second each). The detail also gives the
    # plain loop against the cheaper echo receiver.
    cli = ctx.path("src", "airdeck-cli")
    sim = ctx.env()["AIRDECK_SIM_BIN"]
    if not os.path.exists(cli):
        raise BenchError(f"not built: {cli}")
    ours, plain, echo, ratios = [], [], [], []
    for _ in range(max(15, ctx.repetitions)):
        echo.append(1e6 / run_json(ctx, "plain_pty_loop", [sim, "0.2"])["per_second"])
        plain.append(1e6 / run_json(ctx, "plain_pty_loop", [sim, "0.1", "--demo", "--delay", "0"])["per_second"])
        server = subprocess.Popen([sim, "--pty", "--demo", "--delay", "0"], env=ctx.env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        try:
            path = server.stdout.readline().strip()
            env = ctx.env()
            env["LD_PRELOAD"] = env["AIRDECK_PTY_SHIM"]
            done = subprocess.run([cli, "--port", path, "--json", "levels", "01", "--count", "1000", "--interval", "0"],
                                  env=env, capture_output=True, text=True, timeout=300)
            if done.returncode != 0:
                raise BenchError(f"airdeck-cli levels failed ({done.returncode}): {done.stderr.strip()}")
            polls = json.loads(done.stdout)["polls"]
            unanswered = sum(1 for p in polls if p.get("offline"))
            if len(polls) < 2 or unanswered > len(polls) // 100:
                raise BenchError(f"airdeck-cli levels: {unanswered} of {len(polls)} polls went unanswered")
            ours.append((polls[-1]["t"] - polls[0]["t"]) * 1e6 / (len(polls) - 1))
            ratios.append(ours[-1] / plain[-1])
        finally:
            server.terminate()
            server.wait(timeout=30)
    o, p, e = statistics.median(ours), statistics.median(plain), statistics.median(echo)
    return Measurement(statistics.median(ratios), "x",
                       f"median of {len(ratios)} pairs; {o:.0f} us per poll vs {p:.0f} us per plain C transaction "
                       f"on the same receivers ({e:.0f} us against the echo receiver)")


def polling_cpu(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_polling", "BM_Polling64", "cpu_fraction")
    values = [b["cpu_fraction"] * 100.0 for b in runs]
    polls = statistics.median(b.get("polls_per_second", 0.0) for b in runs)
    return Measurement(statistics.median(values), "%",
                       f"of one core, median of {len(values)} runs of 5 s, 64 channels, {polls:,.0f} polls/s")


def arrangement_cpu(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_device_arrangement", "BM_ArrangementLive64", "cpu_fraction")
    values = [b["cpu_fraction"] * 100.0 for b in runs]
    polls = statistics.median(b.get("polls_per_second", 0.0) for b in runs)
    paints = statistics.median(b.get("paints_per_second", 0.0) for b in runs)
    return Measurement(statistics.median(values), "%",
                       f"of one core, median of {len(values)} runs of 5 s, 64 placed channels, "
                       f"{polls:,.0f} polls/s, {paints:,.0f} repaints/s")


def monitor_page_cpu(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_monitor_page", "BM_MonitorPage64", "cpu_fraction")
    values = [b["cpu_fraction"] * 100.0 for b in runs]
    polls = statistics.median(b.get("polls_per_second", 0.0) for b in runs)
    paints = statistics.median(b.get("paints_per_second", 0.0) for b in runs)
    cards = min(b.get("cards_on_screen", 0) for b in runs)
    return Measurement(statistics.median(values), "%",
                       f"of one core, median of {len(values)} runs of 5 s, {cards:.0f} cards on screen, "
                       f"{polls:,.0f} polls/s, {paints:,.0f} widget paints/s")


def status_feed_cpu(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_status_feed", "BM_Feed32Clients64Channels", "cpu_extra")
    values = [b["cpu_extra"] * 100.0 for b in runs]
    ratio = min(b["polls_ratio"] for b in runs)
    updates = statistics.median(b["updates_per_second"] for b in runs)
    base = statistics.median(b["cpu_without"] * 100.0 for b in runs)
    return Measurement(statistics.median(values), "%",
                       f"of one core extra, median of {len(values)} runs of 5 s; 32 clients, 64 channels polled "
                       f"({base:.1f} % without the feed), {updates:,.0f} channel updates/s sent, "
                       f"polls with the feed / without: {ratio:.3f} at worst")


def status_feed_polls(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_status_feed", "BM_Feed32Clients64Channels", "polls_ratio")
    ratios = [b["polls_ratio"] for b in runs]
    return Measurement(min(ratios), "x",
                       f"polls/s with the feed over polls/s without, worst of {len(ratios)} runs of 5 s "
                       f"({statistics.median(b['polls_with'] for b in runs):,.0f} polls/s with it)")


def spectrum_sweep_ratio(ctx: Context) -> Measurement:
    # One full-range sweep per run (20 to 30 s against the 1 ms simulator): the wall time over the
    # bus time, which the benchmark sums from the reply delays it observed at the bus.
    runs = gbench(ctx, "bench_spectrum", "BM_FullRangeSweep", "ratio", ["--benchmark_repetitions=1"])
    ratios = [b["ratio"] for b in runs]
    for _ in range(ctx.repetitions - 1):
        more = gbench(ctx, "bench_spectrum", "BM_FullRangeSweep", "ratio", ["--benchmark_repetitions=1"])
        ratios.append(more[0]["ratio"])
        runs.append(more[0])
    last = runs[-1]
    return Measurement(statistics.median(ratios), "x",
                       f"median of {len(ratios)}; {last['steps']:,.0f} steps, {last['wall_ms'] / 1000:.1f} s "
                       f"for {last['bus_ms'] / 1000:.1f} s of bus time ({last['reply_delay_us']:.0f} us per reply)")


# ---- the bus at its physical limit (airdeck-sim with wire time: 115200 baud, 1 ms turnaround) -------

WIRE_BAUD = 115200
WIRE_TURNAROUND_S = 0.001
_bus_limit_cache: dict = {}


def _line_seconds(bytes_total: float, replies: float) -> float:
    return bytes_total * 10.0 / WIRE_BAUD + replies * WIRE_TURNAROUND_S


def _bus_limit_runs(ctx: Context, name: str) -> List[dict]:
    """One set of runs of a bench_bus_limit benchmark, shared by the figures taken from it."""
    if name not in _bus_limit_cache:
        _bus_limit_cache[name] = gbench(ctx, "bench_bus_limit", name, "real_time")
    return _bus_limit_cache[name]


def _poll_line_us() -> float:
    # A level poll: "%01N" + CR out, "$01" + 8 data characters + CR back, and the turnaround.
    return _line_seconds(5 + 12, 1) * 1e6


def console_bus_utilisation(ctx: Context) -> Measurement:
    runs = _bus_limit_runs(ctx, "BM_Polling64Wire")
    u = statistics.median(b["utilisation"] for b in runs)
    pps = statistics.median(b["polls_per_second"] for b in runs)
    return Measurement(u, "", f"median of {len(runs)} runs of 5 s; limit 1.0 = {1e6 / _poll_line_us():,.0f} polls/s "
                              f"of {_poll_line_us():.0f} us line time; {pps:,.0f} polls/s with a mute every 50 ms")


def console_mute_wait(ctx: Context) -> Measurement:
    runs = _bus_limit_runs(ctx, "BM_Polling64Wire")
    v = statistics.median(b["mute_p99_transactions"] for b in runs)
    us = statistics.median(b["mute_p99_us"] for b in runs)
    tx = statistics.median(b["transaction_us"] for b in runs)
    n = sum(b["mutes"] for b in runs)
    return Measurement(v, "tx", f"p99 of {n:.0f} mutes = {us:.0f} us, a transaction {tx:.0f} us; "
                                f"limit: 1 (the poll already on the wire)")


def console_poll_spread(ctx: Context) -> Measurement:
    runs = _bus_limit_runs(ctx, "BM_Polling64Wire")
    v = statistics.median(b["spread"] for b in runs)
    return Measurement(v, "", f"(max - min) / mean of the polls per channel, 64 channels, median of {len(runs)}; "
                              f"limit 0")


def _watch_runs(ctx: Context) -> List[dict]:
    """airdeck-cli watch of 64 channels for 5 s against airdeck-sim with wire time, as a user runs it."""
    if "watch" in _bus_limit_cache:
        return _bus_limit_cache["watch"]
    import tempfile
    cli = ctx.path("src", "airdeck-cli")
    sim = ctx.env()["AIRDECK_SIM_BIN"]
    if not os.path.exists(cli):
        raise BenchError(f"not built: {cli}")
    receivers = [{"family": "QAV-8", "range": {"startMHz": 470.0, "endMHz": 638.0},
                  "channels": [{"address": r * 4 + c, "name": f"CH{r * 4 + c}", "group": 1, "channel": c}
                               for c in range(1, 5)]} for r in range(16)]
    results = []
    with tempfile.TemporaryDirectory() as folder:
        scenario = os.path.join(folder, "bus64.json")
        with open(scenario, "w") as f:
            json.dump({"name": "64 channels", "receivers": receivers}, f)
        for _ in range(ctx.repetitions):
            server = subprocess.Popen([sim, "--pty", "--scenario", scenario, "--wire-time",
                                       f"{WIRE_BAUD}:{int(WIRE_TURNAROUND_S * 1e6)}"], env=ctx.env(),
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                path = server.stdout.readline().strip()
                env = ctx.env()
                env["LD_PRELOAD"] = env["AIRDECK_PTY_SHIM"]
                addresses = [f"{a:02d}" for a in range(1, 65)]
                done = subprocess.run([cli, "--port", path, "--json", "watch"] + addresses + ["--seconds", "5"],
                                      env=env, capture_output=True, text=True, timeout=300)
                if done.returncode != 0:
                    raise BenchError(f"airdeck-cli watch failed ({done.returncode}): {done.stderr.strip()}")
                results.append(json.loads(done.stdout))
            finally:
                server.terminate()
                server.wait(timeout=30)
    _bus_limit_cache["watch"] = results
    return results


def watch_bus_utilisation(ctx: Context) -> Measurement:
    values = []
    for doc in _watch_runs(ctx):
        bus = doc["bus"]
        values.append(_line_seconds(bus["bytesOut"] + bus["bytesIn"], bus["replies"]) / doc["seconds"])
    return Measurement(statistics.median(values), "",
                       f"median of {len(values)} runs of 5 s; limit 1.0 = {1e6 / _poll_line_us():,.0f} polls/s")


def watch_poll_spread(ctx: Context) -> Measurement:
    values, rates = [], []
    for doc in _watch_runs(ctx):
        polls = [c["polls"] for c in doc["channels"]]
        mean = sum(polls) / len(polls)
        values.append((max(polls) - min(polls)) / mean if mean else 1.0)
        rates.append(mean / doc["seconds"])
    return Measurement(statistics.median(values), "",
                       f"64 channels, {statistics.median(rates):.1f} polls/s each, median of {len(values)}; limit 0")


def sweep_wire_ratio(ctx: Context) -> Measurement:
    runs = _bus_limit_runs(ctx, "BM_SweepWire")
    v = statistics.median(b["wall_over_line"] for b in runs)
    secs = statistics.median(b["sweep_seconds"] for b in runs)
    return Measurement(v, "x", f"median of {len(runs)}; 6,721 steps of 470-638 MHz in {secs:.1f} s; limit 1.0 "
                               f"(the line time of its transactions)")


def sweep_estimate_error(ctx: Context) -> Measurement:
    runs = _bus_limit_runs(ctx, "BM_SweepWire")
    v = statistics.median(b["estimate_error"] for b in runs) * 100.0
    return Measurement(v, "%", f"worst of the estimates at each tenth of the sweep vs the time really left, "
                               f"median of {len(runs)}; limit 0")


def spectrum_sample_cpu(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_spectrum", "BM_SampleUpdate", "cpu_time")
    assert all(b["time_unit"] == "ns" for b in runs)
    values = [b["cpu_time"] for b in runs]
    return Measurement(statistics.median(values), "ns",
                       f"median of {len(values)}; grid of 19,281 spots, one listener")


def spectrum_chart_redraw(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_spectrum_screen", "BM_SpectrumChartRedraw", "real_time")
    assert all(b["time_unit"] == "ms" for b in runs)
    values = [b["real_time"] for b in runs]
    return Measurement(statistics.median(values), "ms",
                       f"median of {len(values)} runs of {runs[0]['iterations']} redraws; "
                       f"{runs[0]['points']:,.0f} points, area fill, squelch, cursor, 20 result lines, offscreen")


def spectrum_sweep_screen_ratio(ctx: Context) -> Measurement:
    # As the sweep figure, with the spectrum screen shown and following the sweep.
    ratios, last = [], None
    for _ in range(ctx.repetitions):
        run1 = gbench(ctx, "bench_spectrum_screen", "BM_SweepWithScreenShown", "ratio",
                      ["--benchmark_repetitions=1"])[0]
        ratios.append(run1["ratio"])
        last = run1
    return Measurement(statistics.median(ratios), "x",
                       f"median of {len(ratios)}; {last['steps']:,.0f} steps, {last['wall_ms'] / 1000:.1f} s "
                       f"for {last['bus_ms'] / 1000:.1f} s of bus time, {last['replots']:,.0f} chart redraws")


_rf_recording_cache: dict = {}


def rf_recording_run(ctx: Context) -> dict:
    """One run of bench_rf_recording (both RF recording figures read it)."""
    if ctx.build not in _rf_recording_cache:
        _rf_recording_cache[ctx.build] = run_json(ctx, "bench_rf_recording", [])
    return _rf_recording_cache[ctx.build]


def rf_recording_memory(ctx: Context) -> Measurement:
    r = rf_recording_run(ctx)
    if r["kept"] != r["samples"]:
        raise BenchError(f"the recording kept {r['kept']} of {r['samples']} samples")
    return Measurement(r["heap_mb"], "MB", f"{r['samples']:,} samples, two antennas, heap in use")


def rf_recording_export(ctx: Context) -> Measurement:
    r = rf_recording_run(ctx)
    return Measurement(r["export_s"], "s", f"best of 3; {r['bytes'] / 1e6:.1f} MB CSV with the wall-clock column")


def alert_evaluation(ctx: Context) -> Measurement:
    r = run_json(ctx, "bench_alerts", [])
    return Measurement(r["core_percent"], "% of a core",
                       f"{r['samples']:,} samples over {r['show_s']} s of show, {r['alerts']} alerts; best of 3")


def long_recording_open_draw(ctx: Context) -> Measurement:
    r = run_json(ctx, "bench_long_recording", [])
    return Measurement(r["open_draw_s"], "s",
                       f"{r['samples']:,} samples, {r['bytes'] / 1e6:.1f} MB, {r['markers']} markers; best of 3")


def start_to_first_frame(ctx: Context) -> Measurement:
    # The console as a user starts it (offscreen), from the spawn of the process to the line it
    # prints once its main window has painted: loading, start-up work and the first paint.
    # Settings, logs and data go to a scratch home so that the user's own are not touched.
    import tempfile
    import time
    program = ctx.path("src", "airdeck")
    if not os.path.exists(program):
        raise BenchError(f"not built: {program}")
    walls, inner = [], []
    with tempfile.TemporaryDirectory() as home:
        env = ctx.env()
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                    "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")})
        for i in range(max(5, ctx.repetitions) + 1):
            start = time.perf_counter()
            proc = subprocess.Popen([program, "--first-frame-exit"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            line = proc.stdout.readline()
            wall = (time.perf_counter() - start) * 1000.0
            proc.wait(timeout=60)
            if not line.startswith("first frame after "):
                raise BenchError(f"airdeck --first-frame-exit printed {line!r}")
            if i == 0:
                continue  # the first start warms the file cache
            walls.append(wall)
            inner.append(float(line.split()[3]))
    return Measurement(statistics.median(walls), "ms",
                       f"median of {len(walls)} starts (offscreen); {statistics.median(inner):.0f} ms of it inside main()")


_rack_load_cache: dict = {}


def rack_load_runs(ctx: Context, args: List[str]) -> List[dict]:
    """bench_rack_load, repeated (both rack figures of one shape read the same runs)."""
    key = (ctx.build, tuple(args))
    if key not in _rack_load_cache:
        _rack_load_cache[key] = [run_json(ctx, "bench_rack_load", args) for _ in range(ctx.repetitions)]
    return _rack_load_cache[key]


def rack_load_time(args: List[str]):
    def measure(ctx: Context) -> Measurement:
        runs = rack_load_runs(ctx, args)
        first = runs[0]
        return Measurement(statistics.median(r["load_ms"] for r in runs), "ms",
                           f"{first['racks']} racks, {first['receivers']} receivers, {first['slots_built']} slots, "
                           f"{first['file_bytes'] / 1000:.0f} KB; median of {len(runs)}; CPU "
                           f"{statistics.median(r['load_cpu_ms'] for r in runs):.0f} ms, longest stall "
                           f"{statistics.median(r['longest_stall_ms'] for r in runs):.0f} ms")
    return measure


def rack_load_memory(args: List[str]):
    def measure(ctx: Context) -> Measurement:
        runs = rack_load_runs(ctx, args)
        return Measurement(max(r["peak_rss_mb"] for r in runs), "MB",
                           f"peak resident memory of the console, "
                           f"{statistics.median(r['rss_before_load_mb'] for r in runs):.0f} MB before the load")
    return measure


_files_cache: dict = {}


def files_run(ctx: Context) -> dict:
    """One run of bench_files (both file figures read it)."""
    if ctx.build not in _files_cache:
        _files_cache[ctx.build] = run_json(ctx, "bench_files", [])
    return _files_cache[ctx.build]


def coordination_plan(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_coordination", "BM_Plan32With16InUse", "real_time")
    assert all(b["time_unit"] == "ms" for b in runs)
    values = [b["real_time"] for b in runs]
    last = runs[-1]
    return Measurement(statistics.median(values), "ms",
                       f"median of {len(values)}; {last['found']:.0f} of 32 found (the band holds no more), "
                       f"{last['passes']:.0f} search passes over {last['candidates']:,.0f} candidates")


def coordination_check(ctx: Context) -> Measurement:
    runs = gbench(ctx, "bench_coordination", "BM_FullCheck64", "real_time")
    assert all(b["time_unit"] == "ms" for b in runs)
    values = [b["real_time"] for b in runs]
    last = runs[-1]
    return Measurement(statistics.median(values), "ms",
                       f"median of {len(values)}; {last['products']:,.0f} third-order products, "
                       f"{last['conflicts']:,.0f} conflicts found")


def file_check(kind: str, names: dict):
    def measure(ctx: Context) -> Measurement:
        shapes = files_run(ctx)[kind]
        slowest = max(shapes, key=lambda s: shapes[s]["full"])
        parts = [f"{names[s]} {shapes[s]['full']:.0f} ms" for s in shapes]
        growth = max(shapes[s]["full"] / max(shapes[s]["sixteenth"], 1e-3) for s in shapes)
        return Measurement(shapes[slowest]["full"], "ms",
                           f"{', '.join(parts)}; 16x the size takes at most {growth:.0f}x the time")
    return measure


FIGURES: List[Entry] = [
    Entry("one transaction, in-process simulator (CPU)", transaction_cpu, Goal("<=", 20)),
    Entry("pty transactions/s, transport vs plain C loop", pty_ratio, Goal(">=", 0.9)),
    Entry("airdeck-cli levels per poll vs plain C loop per transaction", cli_levels_ratio, Goal("<=", 1.11)),
    Entry("CPU while polling 64 channels every 100 ms", polling_cpu, Goal("<=", 3)),
    Entry("start to first frame of the main window", start_to_first_frame, Goal("<=", 300)),
    Entry("64 placed channels live on the Device Arrangement page", arrangement_cpu, Goal("<=", 10)),


    Entry("64 cards live on the Monitor page, offscreen (CPU)", monitor_page_cpu, Goal("<=", 10)),
    Entry("32 status feed clients, 64 channels polled (console CPU extra)", status_feed_cpu, Goal("<=", 5)),
    Entry("32 status feed clients: polls with the feed vs without", status_feed_polls, Goal(">=", 0.99)),
    Entry("full-range spectrum sweep, wall time vs bus time", spectrum_sweep_ratio, Goal("<=", 1.05)),
    Entry("one spectrum sample: grid update and notification (CPU)", spectrum_sample_cpu, Goal("<=", 2000)),
    Entry("spectrum chart redraw, 19,281 points, ticks, TV bands (1400 x 600)", spectrum_chart_redraw,
          Goal("<=", 5)),
    Entry("full-range sweep with the spectrum screen shown, wall vs bus", spectrum_sweep_screen_ratio,
          Goal("<=", 1.05)),
    Entry("100-rack file (58 KB) loaded and drawn on the Device Arrangement page", rack_load_time([]),
          Goal("<=", 1000)),
    Entry("100-rack file loaded: the console's memory", rack_load_memory([]), Goal("<=", 150)),
    Entry("largest rack file the limits accept, loaded and drawn", rack_load_time(["256", "4", "placed"]),
          Goal("<=", 1000)),
    Entry("4 MiB rack file checked (slowest shape)",
          file_check("rack", {"distinct_keys": "distinct unknown keys", "empty_objects": "[{},{},...]",
                              "arrangement": "valid racks", "long_name": "one long name"}), Goal("<=", 2000)),
    Entry("1 MiB settings file read (slowest shape)",
          file_check("settings", {"distinct_keys": "distinct keys", "long_list": "a long list"}), Goal("<=", 2000)),
    Entry("plan of 32 over 470-608 MHz from a 25 kHz scan, 16 in use", coordination_plan, Goal("<=", 1000)),
    Entry("intermodulation check of 64 transmitters (3rd order)", coordination_check, Goal("<=", 100)),
    Entry("12-hour dual-antenna RF recording at 10 Hz, memory", rf_recording_memory, Goal("<=", 40)),
    Entry("12-hour dual-antenna RF recording at 10 Hz, export", rf_recording_export, Goal("<=", 2)),
    Entry("Alert evaluation, 64 channels polled at 10 Hz", alert_evaluation, Goal("<=", 1)),
    Entry("8-hour recording of 8 channels reopened and drawn", long_recording_open_draw, Goal("<=", 1)),
    Entry("wire-time bus, 64 channels polled by the console: utilisation", console_bus_utilisation,
          Goal(">=", 0.95)),
    Entry("wire-time bus, 64 channels polled: a user's mute waits (p99)", console_mute_wait, Goal("<=", 2)),
    Entry("wire-time bus, 64 channels polled by the console: update-rate spread", console_poll_spread,
          Goal("<=", 0.15)),
    Entry("wire-time bus, airdeck-cli watch of 64 channels: utilisation", watch_bus_utilisation, Goal(">=", 0.95)),
    Entry("wire-time bus, airdeck-cli watch of 64 channels: update-rate spread", watch_poll_spread,
          Goal("<=", 0.15)),
    Entry("wire-time bus, full 25 kHz sweep: wall time vs line time", sweep_wire_ratio, Goal("<=", 1.02)),
    Entry("wire-time bus, full sweep: error of the time-left estimate", sweep_estimate_error, Goal("<=", 10)),
]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--only", help="run only the figures whose name contains this text")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--strict", action="store_true", help="exit 1 when a goal is missed")
    args = parser.parse_args()
    ctx = Context(os.path.abspath(args.build), max(1, args.repetitions))

    width = max(len(e.name) for e in FIGURES)
    print(f"{'figure':<{width}}  {'measured':>12}  {'goal':>10}  {'ratio':>6}  {'ok':<4}  detail")
    failed = missed = 0
    for entry in FIGURES:
        if args.only and args.only not in entry.name:
            continue
        try:
            m = entry.measure(ctx)
        except BenchError as e:
            failed += 1
            print(f"{entry.name:<{width}}  {'-':>12}  {str(entry.goal):>10}  {'-':>6}  {'ERR':<4}  {e}")
            continue
        ok = entry.goal.met(m.value)
        missed += 0 if ok else 1
        ratio = m.value / entry.goal.value if entry.goal.value else float("nan")
        measured = f"{m.value:.3g} {m.unit}"
        print(f"{entry.name:<{width}}  {measured:>12}  {str(entry.goal) + ' ' + m.unit:>10}  {ratio:>6.2f}  "
              f"{'yes' if ok else 'NO':<4}  {m.detail}", flush=True)
    if failed:
        return 1
    return 1 if (args.strict and missed) else 0


if __name__ == "__main__":
    sys.exit(main())
