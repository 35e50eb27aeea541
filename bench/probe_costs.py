#!/usr/bin/env python3
"""Splits the samples of one program in a `perf record -a --call-graph dwarf` file into the
parts of a probe's road: the worker's send and wait, its sleep until the next deadline, the
hand-off to the UI (main) thread and back, the feeds there (alerts, history, metrics), the
history's writer, the metrics endpoint, the diagnostic lines, painting.

Usage: bench/probe_costs.py COMMAND PERF_DATA [--leaves]
A sample goes to the first part whose pattern matches a frame of its stack; the order of the
parts below decides. Kernel time (context switches, wake-ups) counts for the part that made the
system call: that is where most of a probe's time goes.
"""
import collections
import re
import subprocess
import sys

PARTS = [
    ('diagnostic lines: made and handed to the channel',
     r'RoundLines|EngineTexts::|HexUpper|DebugOutput|WriteToDebugChannel'),
    ('history: writer thread', r'THistoryStore::WriterLoop|THistoryStore::TryWrite|sqlite3'),
    ('metrics: scrape (copy, render, gzip, HTTP)',
     r'httplib|TMetricsRegistry::Collect|Render|Exposition|deflate|TMetricsEndpoint'),
    ('UI thread: painting', r'paintEvent|drawRow|QTreeView::drawTree|QWidgetRepaintManager'),
    ('UI thread: row update, view told', r'UpdateRow|SetStatistics|dataChanged|RowsOfHost'),
    ('UI thread: history record', r'THistoryStore::Record|THistoryStore::KeyIndex'),
    ('UI thread: alerts step', r'TAlertTracker|TAlertMachine|TLossWindow|TNotificationPlanner'),
    ('UI thread: metrics record', r'TMetricsRegistry::RecordProbe'),
    ('UI thread: rest of the notification', r'RunNotification|StatusUpdate|ProbeResult|TTargetFeeds'),
    ('UI thread: hand-off (run queued calls, wake workers)',
     r'TSynchronizer::(Run|RunHere|RunPending)$|TSynchronizer::Finished|Finished$'),
    ('UI thread: waiting for work, event loop', r'TSynchronizer::ServiceUntil|QEventLoop|processEvents'),
    ('worker: queue the notification, wake the UI thread', r'TSynchronizer::Post|TSynchronizer::Synchronize'),
    ('worker: sleep until the next deadline', r'TMonitorThread::NotifyStatus|WaitForDeadline'),
    ('worker: count the probe', r'TMonitorThread::CountProbe|ApplyProbeUpdate'),
    ('worker: open, send, wait for the reply, receive',
     r'SendEcho|Exchange|TDatagramSocketPool|TRawEcho|ppoll|recvmsg|sendto|Open$'),
    ('worker: rest of the round', r'TMonitorThread::'),
    ('thread start and end', r'start_thread|clone3'),
]
PARTS = [(name, re.compile(pattern)) for name, pattern in PARTS]


def frames_of(text):
    """Yields (command, [frames leaf first]) per sample of `perf script` output."""
    command, frames = None, []
    for line in text.splitlines():
        if line and not line[0].isspace():
            if command is not None:
                yield command, frames
            command, frames = line.split()[0], []
        elif line.strip():
            parts = line.strip().split(None, 1)
            if len(parts) == 2:
                symbol = parts[1].rsplit(' (', 1)[0]
                frames.append(re.sub(r'\+0x[0-9a-f]+$', '', symbol))
    if command is not None:
        yield command, frames


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    command, data = sys.argv[1], sys.argv[2]
    script = subprocess.run(['perf', 'script', '-i', data, '--comm', command],
                            capture_output=True, text=True, check=True).stdout
    counts, leaves, total = collections.Counter(), collections.defaultdict(collections.Counter), 0
    for sample_command, frames in frames_of(script):
        if sample_command != command:
            continue
        total += 1
        for name, pattern in PARTS:
            if any(pattern.search(frame) for frame in frames):
                break
        else:
            name = 'other'
        counts[name] += 1
        leaves[name][frames[0] if frames else '?'] += 1
    print(f'{total} samples of {command}')
    print('| part | share of the program\'s samples |\n|---|--:|')
    for name, _ in PARTS + [('other', None)]:
        if counts[name]:
            print(f'| {name} | {100 * counts[name] / total:.1f} % |')
    if '--leaves' in sys.argv:
        for name, count in counts.most_common():
            print(name, leaves[name].most_common(5))


if __name__ == '__main__':
    main()
