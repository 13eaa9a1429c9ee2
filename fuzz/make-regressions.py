#!/usr/bin/env python3
"""Writes the inputs the fuzz stage replays before it fuzzes, into fuzz/regressions/ (or into
the folder given: the tests' fixtures take them too).

Each one is a file that once made the open-and-decode path slow or greedy; they are made here
rather than kept as opaque blobs so that what each one claims can be read. The bytes after the
headers come from a fixed seed, so every run writes the same files.
"""
import pathlib
import random
import struct
import sys

out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent / "regressions"

PCM = 0x0001
EXTENSIBLE = 0xFFFE
# KSDATAFORMAT_SUBTYPE_PCM
PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")


def noise(count, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(count))


def wav(fmt_tag, channels, rate, bits, data, extension=b""):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, (rate * block) & 0xFFFFFFFF, block, bits)
    if fmt_tag == EXTENSIBLE:
        fmt += struct.pack("<H", len(extension)) + extension
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    out.mkdir(exist_ok=True)
    # 16-bit mono PCM whose header claims 1.35 GHz: 263 bytes in all. Rates like these, with few
    # common factors with the output rate, make a resampler spend a minute building a filter of over a gigabyte.
    (out / "pcm-rate-1350mhz.wav").write_bytes(wav(PCM, 1, 1_350_000_150, 16, noise(263 - 44, 1)))
    # The extensible header (valid bits, speaker mask, sub-format) claiming 1.64 GHz for 16-bit
    # stereo, about 24 KB.
    extension = struct.pack("<HI", 16, 0x3) + PCM_GUID
    (out / "extensible-rate-1640mhz.wav").write_bytes(
        wav(EXTENSIBLE, 2, 1_640_000_550, 16, noise(24 * 1024 - 68, 2), extension))


if __name__ == "__main__":
    main()
