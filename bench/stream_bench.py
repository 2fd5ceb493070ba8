#!/usr/bin/env python3
"""Streaming figures for bench/RESULTS.md: `nastro extract -` on a tape fed through a pipe.

latency WAV:   feeds the 16-bit mono WAV at real time and, for each file, prints the time
               from its last sample entering the pipe (its position_end) to its report line.
memory WAV N:  feeds the WAV's samples over and over as one N-minute WAV, as fast as the
               command takes them, and prints the command's peak memory (GNU time).
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time

NASTRO = os.environ.get("NASTRO", os.path.join(os.path.dirname(__file__), "..", "build", "nastro"))


def read_wav(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    at = 12
    rate = channels = bits = None
    while at < len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", data[at + 8:at + 24])
        if chunk == b"data":
            return rate, channels, bits, data[:at + 8], data[at + 8:at + 8 + size]
        at += 8 + size
    raise SystemExit("no data chunk")


def latency(path):
    rate, channels, bits, header, samples = read_wav(path)
    frame = channels * bits // 8
    out = tempfile.mkdtemp(prefix="nastro-latency-")
    command = subprocess.Popen([NASTRO, "extract", "-", "-o", out, "--json"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    fed_at = []  # (bytes of samples fed, time)
    start = time.monotonic()

    def feed():
        command.stdin.write(header)
        step = rate // 100 * frame  # 10 ms at a time
        for at in range(0, len(samples), step):
            target = start + at / frame / rate
            time.sleep(max(0.0, target - time.monotonic()))
            command.stdin.write(samples[at:at + step])
            command.stdin.flush()
            fed_at.append((at + step, time.monotonic()))
        command.stdin.close()

    feeder = threading.Thread(target=feed)
    feeder.start()
    rows = []
    for line in command.stdout:
        record = json.loads(line)
        if record.get("type") != "file":
            continue
        now = time.monotonic()
        end_byte = int(record["position_end"] * rate) * frame
        entered = next((t for fed, t in fed_at if fed >= end_byte), None)
        before_end = len(fed_at) * (rate // 100 * frame) < len(samples)
        rows.append((record["name"] or record["format"], record["position_end"],
                     now - entered if entered is not None and before_end else None))
    feeder.join()
    command.wait()
    ended = fed_at[-1][1]
    for name, end, delay in rows:
        shown = "after the input ended" if delay is None else f"{delay:.2f} s"
        print(f"{name:20} ends at {end:7.1f} s  reported {shown}")
    delays = [d for _, _, d in rows if d is not None]
    if delays:
        print(f"{len(delays)} of {len(rows)} files before the input ended; latency median "
              f"{sorted(delays)[len(delays) // 2]:.2f} s, max {max(delays):.2f} s")


def memory(path, minutes):
    rate, channels, bits, header, samples = read_wav(path)
    total = int(minutes * 60 * rate) * channels * bits // 8
    size_field = struct.pack("<I", min(total, 0xFFFFFFFF - 36))
    header = bytearray(header)
    header[4:8] = struct.pack("<I", min(total + len(header) - 8, 0xFFFFFFFF))
    header[-4:] = size_field
    out = tempfile.mkdtemp(prefix="nastro-memory-")
    command = subprocess.Popen(["/usr/bin/time", "-f", "%M", NASTRO, "extract", "-", "-o", out,
                                "-q"], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    command.stdin.write(bytes(header))
    fed = 0
    while fed < total:
        part = samples[:total - fed]
        command.stdin.write(part)
        fed += len(part)
    command.stdin.close()
    err = command.stderr.read()
    command.wait()
    peak_kb = int(err.decode().strip().splitlines()[-1])
    files = len(os.listdir(out))
    print(f"{minutes} minutes through the pipe: peak {peak_kb / 1024:.1f} MB, {files} files")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "latency":
        latency(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "memory":
        memory(sys.argv[2], float(sys.argv[3]))
    else:
        raise SystemExit(__doc__)
