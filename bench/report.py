"""Prints the figures of bench/README.md from the benchmarks' JSON results,
each beside its anchor from the same run, as a Markdown table.

"speed" ratios are the anchor's time over ours (above 1: ours is faster);
"cost" ratios are ours over the anchor's (below 1: ours takes less).
Usage: report.py RESULTS_DIR GROUP...
"""
import json
import os
import sys

UNIT_TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def read_group(folder, group):
    path = os.path.join(folder, group + ".json")
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    with open(os.path.join(folder, group + ".load")) as f:
        before, after = f.read().split()
    return {run["name"]: run for run in runs}, f"{before}–{after}"


def ms(run):
    return run["real_time"] * UNIT_TO_MS[run["time_unit"]]


def find(runs, prefix):
    for name, run in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            return run
    raise KeyError(prefix)


def fmt(value, unit):
    if value == int(value) and value < 1000:
        text = f"{value:.0f}"
    elif value >= 100:
        text = f"{value:,.0f}"
    elif value >= 10:
        text = f"{value:.1f}"
    elif value >= 1:
        text = f"{value:.2f}"
    else:
        text = f"{value:.3g}"
    return f"{text} {unit}".strip()


rows = []


def row(figure, ours, anchor_name, anchor, sense, load, unit="ms"):
    if unit.endswith("/s"):  # a throughput: higher is faster
        ratio = ours / anchor
    else:
        ratio = anchor / ours if sense == "speed" else ours / anchor
    rows.append((figure, fmt(ours, unit), anchor_name, fmt(anchor, unit), f"{ratio:.2f} {sense}", load))


def count(figure, value, note, load):
    rows.append((figure, fmt(value, ""), note, "", "count", load))


def traffic(runs, load):
    sample = find(runs, "BM_OneSample")
    for sync in ("NORMAL", "FULL"):
        shell_insert = find(runs, "BM_OneSample_Sqlite3ShellInsert" + sync.capitalize())
        row("one sample (walk, row and previous sample)", ms(sample),
            f"`sqlite3` shell: the same insert, WAL, `synchronous={sync}`", ms(shell_insert), "cost", load)
    row("the preferences' copy of the previous sample, once a report (synced)",
        ms(find(runs, "BM_OneSample_PreferencesCopyOnly")),
        "`sqlite3` shell: the same insert, WAL, `synchronous=NORMAL`",
        ms(find(runs, "BM_OneSample_Sqlite3ShellInsertNormal")), "cost", load)
    row("syncs per sample, an hour of samples", sample["syncs_per_sample"], "the aim", 0.2, "cost", load, "")
    count("KiB written per sample", sample["bytes_written_per_sample"] / 1024, "growth of wchar", load)
    for ours_name, figure in (("BM_GetData", "rows of one hour, 1,000,000 rows"),
                              ("BM_LoadFlowCount", "cellular sum and first time, same range")):
        ours = ms(find(runs, ours_name))
        row(figure, ours, "`sqlite3` shell: the same SQL", ms(find(runs, ours_name + "_Sqlite3Shell")),
            "speed", load)
        row(figure + ", the full scan", ours, "`sqlite3` shell: the same SQL `not indexed`",
            ms(find(runs, ours_name + "_Sqlite3ShellFullScan")), "speed", load)
    backlog = find(runs, "BM_ReportOfABacklog")
    row("report of a 300,000-row backlog: caller held", backlog["caller_held_ms"],
        "`sqlite3` shell: one page of 2,000 rows by id", backlog["shell_page_ms"], "cost", load)
    row(f"same: every row at the server ({backlog['reports']:.0f} reports)", backlog["all_rows_at_server_ms"],
        "`sqlite3` shell: every row by id", backlog["shell_all_rows_ms"], "cost", load)
    count("same: syncs", backlog["syncs"], "every sync of the process", load)
    drain = find(runs, "BM_DrainOfABacklog")
    row(f"syncs to send a 20,000-row backlog ({drain['reports']:.0f} reports), start-up to clean exit",
        drain["syncs"], "the aim", 16.0, "cost", load, "")


def spread(run, key, unit):
    """A figure measured once per iteration: its median, then its range."""
    return (f"{fmt(run[key + '_median'], unit)} "
            f"({fmt(run[key + '_min'], '')}–{fmt(run[key + '_max'], '')})")


def spread_row(figure, run, key, anchor_name, anchor_key, load, unit):
    """Ours and the anchor measured in turn, each as median (min–max); the
    ratio is of the medians, as a speed."""
    ours, anchor = run[key + "_median"], run[anchor_key + "_median"]
    ratio = ours / anchor if unit.endswith("/s") else anchor / ours
    rows.append((figure, spread(run, key, unit), anchor_name, spread(run, anchor_key, unit), f"{ratio:.2f} speed",
                 load))


def download(runs, load):
    for name in sorted((n for n in runs if n.startswith("BM_DownloadPipeline/")),
                       key=lambda n: int(n.split("/")[1])):
        run = runs[name]
        size = name.split("/")[1]
        spread_row(f"download pipeline, {size} MiB", run, "pipeline_MiBps", "`openssl dgst -md5`, same file",
                   "openssl_md5_MiBps", load, "MiB/s")
        row(f"peak resident memory, {size} MiB download", run["peak_rss_MiB"], "the aim", 32.0, "cost", load,
            "MiB")
    for name, figure, key in (("BM_TransportOnly", "transport alone, 256 MiB", "transport_MiBps"),
                              ("BM_CallbacksOnly", "chunk work alone, 256 MiB", "callbacks_MiBps")):
        spread_row(figure, find(runs, name), key, "`openssl dgst -md5`, same file", "openssl_md5_MiBps", load,
                   "MiB/s")


def unzip(runs, load):
    for name in sorted((n for n in runs if n.startswith("BM_Unzip/")), key=lambda n: int(n.split("/")[1])):
        run = runs[name]
        what = f"{run['files']:,.0f} files, {run['archive_MiB']:.1f} MiB archive"
        spread_row(f"unpacking, {what}, flushed", run, "ours_ms", "`unzip -o` then `sync -f`, same archive",
                   "unzip_sync_ms", load, "ms")
        count(f"unpacking, {run['files']:,.0f} files: syncs per unpack", run["syncs_per_unpack"], "", load)
        count(f"unpacking, {run['files']:,.0f} files: mkdir calls per unpack", run["mkdirs_per_unpack"], "", load)
    transfer = find(runs, "BM_Transfer")
    count("transfer of 900 files: syncs per transfer", transfer["syncs_per_transfer"], "", load)


def startup(runs, load):
    start = find(runs, "BM_StartToEntry")
    row("process start to entry running", start["app_ms"], "bare JavaScriptCore process, same bundle",
        start["bare_ms"], "cost", load)
    warm = find(runs, "BM_BareEvaluationToEntry")
    row("bare evaluation to entry, warm", ms(warm), "bare JavaScriptCore process start to entry",
        start["bare_ms"], "cost", load)
    idle = find(runs, "BM_IdleResidentMemoryAndThreads")
    row("resident memory when the entry runs", idle["app_rss_at_entry_kB"] / 1024, "bare JavaScriptCore process",
        idle["bare_rss_at_entry_kB"] / 1024, "cost", load, "MiB")
    row("resident memory after a minute idle", idle["app_rss_idle_kB"] / 1024, "bare JavaScriptCore process",
        idle["bare_rss_idle_kB"] / 1024, "cost", load, "MiB")
    row("same: files both processes map (engine, system libraries)", idle["app_rss_idle_common_files_kB"] / 1024,
        "bare JavaScriptCore process", idle["bare_rss_idle_common_files_kB"] / 1024, "cost", load, "MiB")
    row("same: files only the app maps (its code, libcurl, OpenSSL, SQLite...)",
        idle["app_rss_idle_own_files_kB"] / 1024, "bare JavaScriptCore process, all of it",
        idle["bare_rss_idle_kB"] / 1024, "cost", load, "MiB")
    row("same: memory of no file (heaps, stacks, engine)", idle["app_rss_idle_no_file_kB"] / 1024,
        "bare JavaScriptCore process", idle["bare_rss_idle_no_file_kB"] / 1024, "cost", load, "MiB")
    row("threads when the entry runs", idle["app_threads_at_entry"], "bare JavaScriptCore process",
        idle["bare_threads_at_entry"], "cost", load, "")
    row("threads after a minute idle", idle["app_threads_idle"], "bare JavaScriptCore process",
        idle["bare_threads_idle"], "cost", load, "")


def timers(runs, load):
    for name in sorted((n for n in runs if n.startswith("BM_AddTimers/")), key=lambda n: runs[n]["added"]):
        run = runs[name]
        spread_row(f"adding {run['added']:,.0f} timers to {run['pending']:,.0f} pending, loop not running", run,
                   "runloop_ms", "`std::multimap` insert of the same (date, sequence) keys", "multimap_ms", load,
                   "ms")


def storage(runs, load):
    ours = find(runs, "BM_StorageWrites")
    files = find(runs, "BM_StorageWrites_FilePerKey")
    row("one script storage write, 100 bytes, writing without pause", ours["us_per_write"],
        "a file per key, renamed in, no sync (the earlier store)", files["us_per_write"], "cost", load, "µs")
    row("syncs per second of script storage writes", ours["syncs_per_second"], "the aim", 1.0, "cost", load, "")
    count("syncs in a second idle after the writes", ours["syncs_idle"], "the aim: 0", load)


def growth_row(figure, run, key, unit, aim, load):
    """A growth per hour after the warm-up, fitted to a straight line, beside
    its aim: the ratio to the aim, or for an aim of 0 whether it is met."""
    per_hour = run[key + "_per_h"]
    text = (f"{figure} ({fmt(run[key + '_first'], '')} → {fmt(run[key + '_last'], unit)}, "
            f"r² {run[key + '_r2']:.2f})")
    if aim > 0:
        ratio = f"{per_hour / aim:.2f} cost"
    else:
        ratio = "at the aim" if per_hour <= 0 else "above the aim"
    rows.append((text, fmt(per_hour, unit + "/h"), "the aim", fmt(aim, unit + "/h"), ratio, load))


def soak(runs, load):
    run = find(runs, "BM_Soak")
    minutes = (run["seconds"] - run["warm_up_s"]) / 60
    after = f"over {minutes:.0f} min after {run['warm_up_s'] / 60:.1f} min of warm-up"
    growth_row(f"resident memory, growth {after}", run, "rss_MiB", "MiB", 1.0, load)
    growth_row(f"anonymous memory, growth {after}", run, "anonymous_MiB", "MiB", 1.0, load)
    growth_row(f"threads, growth {after}", run, "threads", "", 0.0, load)
    growth_row(f"descriptors, growth {after}", run, "descriptors", "", 0.0, load)
    growth_row(f"files under the root, growth {after}", run, "files", "", 0.0, load)
    growth_row(f"bytes of the fastest-growing file under the root, {run['label'].split(': ')[-1]}", run,
               "largest_file_growth_KiB", "KiB", 0.0, load)
    growth_row("bytes of all files under the root", run, "root_KiB", "KiB", 0.0, load)
    for key, what in (("pushes", "push files"), ("hand_offs", "URLs handed over"),
                      ("hand_off_failures", "hand-overs that failed"), ("snapshots", "widget snapshots"),
                      ("suspensions", "SIGTSTP and SIGCONT"), ("fatal_errors", "fatal script errors"),
                      ("reloads", "reloads of the script layer"), ("reports", "reports at the server")):
        count(f"soak: {what}", run[key], "", load)


def main():
    folder, groups = sys.argv[1], sys.argv[2:]
    report = {"traffic": traffic, "download": download, "unzip": unzip, "startup": startup, "timers": timers,
              "storage": storage, "soak": soak}
    for group in groups:
        runs, load_range = read_group(folder, group)
        report[group](runs, load_range)
    print("| figure | ours | anchor | anchor's | ratio | load |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
