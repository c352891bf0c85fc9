#!/usr/bin/env python3
"""Writes the hand-made seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Every seed is small: valid files of each format, and the same files slightly broken (cut short,
counts that the file does not back, indices out of range, malformed numbers). Running it again
gives the same bytes. With --data DIR it also copies the show's own small files from DIR (the
folder holding the show's data/ files) into the matching corpora.

One seed is not written here: fuzz_module/fixture_syncmodule.it is the tests' module
(tests/fixtures/syncmodule.h, syncModule()) as tools/lib's itWrite writes it, with its sample cut
to 64 frames so that the seed stays small; its Zxx rows, SEx repeats, loop and jump are kept.
"""

import argparse
import os
import shutil
import struct

TOP = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(TOP, "corpus")
SEED_BYTES_MAX = 4096  # larger files of data/ are not copied


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- .bof meshes ---------------------------------------------------------------------------------

def bof(vertices, faces, header="mesh", floats="0 0 0", first=0):
    lines = [header, f"{len(vertices)} {len(faces)}", floats]
    for i, (x, y, z, u, v) in enumerate(vertices):
        lines.append(f"{i + first} {x} {y} {z} {u} {v}")
    for i, (a, b, c) in enumerate(faces):
        lines.append(f"{i + first} {a} {b} {c}")
    return "\n".join(lines) + "\n"


CUBE_V = [(x, y, z, (x + 1) / 2, (y + 1) / 2) for z in (-1, 1) for y in (-1, 1) for x in (-1, 1)]
CUBE_F = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
          (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]
PYRAMID_V = [(-1, 0, -1, 0, 0), (1, 0, -1, 1, 0), (1, 0, 1, 1, 1), (-1, 0, 1, 0, 1), (0, 2, 0, 0.5, 0.5)]
PYRAMID_F = [(0, 1, 2), (0, 2, 3), (0, 4, 1), (1, 4, 2), (2, 4, 3), (3, 4, 0)]


def seeds_bof():
    t = "fuzz_bof"
    cube = bof(CUBE_V, CUBE_F, header="cube", floats="1.5 -2 3e2")
    write(t, "cube.bof", cube)
    write(t, "pyramid.bof", bof(PYRAMID_V, PYRAMID_F))
    write(t, "one_vertex.bof", bof([(0.5, 0.25, -3, 0, 0)], []))
    write(t, "numbered_from_1.bof", bof(PYRAMID_V, PYRAMID_F, first=1))
    write(t, "crlf_tabs.bof", cube.replace("\n", "\r\n").replace(" ", "\t"))
    write(t, "degenerate_faces.bof", bof([(0, 0, 0, 0, 0), (1, 1, 1, 1, 1), (2, 2, 2, 0, 1)],
                                        [(0, 0, 0), (0, 1, 2), (2, 1, 0), (1, 1, 2)]))
    write(t, "far_and_tiny.bof", bof([(1e30, -1e30, 5, 0, 0), (-1e-30, 1e-30, 1e20, 9, -9), (3, 4, -1e25, 0.5, 0.5)],
                                    [(0, 1, 2), (2, 1, 0)]))
    write(t, "truncated.bof", cube[: len(cube) * 2 // 3])
    write(t, "face_index_too_big.bof", bof(PYRAMID_V, [(0, 1, 5)]))
    write(t, "no_vertices.bof", "empty 0 0 0 0 0\n")
    write(t, "count_not_backed.bof", "big 2147483647 2147483647 0 0 0\n0 1 2 3 4 5\n")
    write(t, "count_overflow.bof", "big 99999999999 1 0 0 0\n")
    write(t, "bad_float.bof", bof(PYRAMID_V, PYRAMID_F).replace("0.5 0.5", "0.5 nan"))
    write(t, "hex_and_signs.bof", "h 3 1 +1 -0 0x10\n0 0x1p3 -2 +3 .5 5.\n1 1e-3 2E2 -0 0 0\n2 1 1 1 1 1\n0 0 1 2\n")
    write(t, "negative_index.bof", bof(PYRAMID_V, PYRAMID_F).replace("\n5 3 4 0", "\n5 3 -4 0"))
    write(t, "header_only.bof", "header_word_only")
    write(t, "empty.bof", "")
    write(t, "long_header.bof", "h" * 500 + " 1 0 0 0 0\n0 0 0 0 0 0\n")
    write(t, "trailing_junk.bof", bof(PYRAMID_V, PYRAMID_F) + "junk \x00 \xff 12 13\n")
    # A strip of many faces sharing edges, for the edge table.
    strip_v = [(i // 2, i % 2, 0, 0, 0) for i in range(40)]
    strip_f = [(i, i + 1, i + 2) for i in range(38)]
    write(t, "strip.bof", bof(strip_v, strip_f))


# ---- raw pictures ---------------------------------------------------------------------------------

def seeds_raw_name():
    t = "fuzz_raw_name"
    names = {
        "metal": "data/metal_64x64.raw",
        "greets": "data/greets_160x300.raw",
        "intro": "data/intro_zkvsquorb_160x100.raw",
        "solid": "data/solid_white_32x32.raw",
        "zero_side": "data/a_0x5.raw",
        "five_digits": "data/a_12345x1.raw",
        "too_many_pixels": "data/a_4097x4096.raw",
        "largest": "data/a_4096x4096.raw",
        "no_dot": "data/metal_64x64",
        "dot_in_folder": "data.v2/pic_8x8",
        "no_underscore": "data/metal64x64.raw",
        "no_x": "data/metal_64_64.raw",
        "empty_sides": "_x.",
        "letters": "a_6ax64.raw",
        "two_x": "a_1x2x3.raw",
        "x_first": "x_1.raw",
        "underscore_first": "_1x1.r",
        "upper_x": "a_8X8.raw",
        "high_bytes": "\xff_\x80x9.\xb0",
        "empty": "",
        "nul_inside": "data/a_2x2.raw\x00_3x3.raw",
    }
    for name, text in names.items():
        write(t, name, text)


def raw_seed(selector, x, y, content):
    return bytes([selector]) + struct.pack("<ii", x, y) + content


def seeds_raw_file():
    t = "fuzz_raw_file"
    # Selectors index the target's size table: 3 is 4x4, 0 is 1x1, 1 is 2x3, 11 is 160x100.
    grad = bytes(v for i in range(16) for v in (i * 16, 255 - i * 16, i, i * 17))
    write(t, "4x4_whole", raw_seed(3, 10, 20, grad))
    write(t, "4x4_short", raw_seed(3, -2, -1, grad[:23]))
    write(t, "4x4_long", raw_seed(3, 157, 97, grad + b"\x01\x02\x03" * 7))
    write(t, "1x1_edge", raw_seed(0, 159, 99, b"\xff\x80\x00\x7f"))
    write(t, "2x3_outside", raw_seed(1, -2147483648, 2147483647, bytes(range(24))))
    write(t, "160x100_partial", raw_seed(11, 0, 0, bytes([0, 0, 0, 255]) * 300))
    write(t, "empty_file", raw_seed(3, 0, 0, b""))


# ---- .anim camera paths ------------------------------------------------------------------------

def anim(eyes, targets, count=None):
    n = len(eyes) if count is None else count
    data = struct.pack("<I", n)
    for p in eyes + targets:
        data += struct.pack("<3f", *p)
    return data


def seeds_anim():
    t = "fuzz_anim"
    circle = [(100.0, 0.0, 40.0), (0.0, 100.0, 60.0), (-100.0, 0.0, 40.0), (0.0, -100.0, 20.0)]
    write(t, "four.anim", anim(circle, [(0.0, 0.0, 0.0)] * 4))
    write(t, "one.anim", anim([(1.0, 2.0, 3.0)], [(4.0, 5.0, 6.0)]))
    write(t, "zero.anim", struct.pack("<I", 0))
    write(t, "short_count.anim", b"\x02\x00")
    write(t, "count_not_backed.anim", anim(circle, circle, count=5))
    write(t, "huge_count.anim", struct.pack("<I", 0xFFFFFFFF) + bytes(24))
    write(t, "cut_target.anim", anim(circle, circle)[:-5])
    inf = float("inf")
    write(t, "not_finite.anim", anim([(inf, -inf, float("nan")), (3e38, -3e38, 1.0)], [(0.0, 0.0, 0.0)] * 2))
    write(t, "trailing.anim", anim(circle[:2], circle[2:]) + b"extra bytes")
    write(t, "empty.anim", b"")


# ---- gear lists and the object list ------------------------------------------------------------

def gear(x, z, angle, spin):
    return struct.pack("<4f", x, z, angle, spin)


def seeds_gears():
    first = gear(0, 0, 0, 1) + gear(28.5, 0, 0.11, -1) + gear(28.5, 40, 0.3, 0.5)
    write("fuzz_ig_gears", "three.dat", first)
    write("fuzz_ig_gears", "two_and_a_half.dat", first[:40])
    write("fuzz_ig_gears", "one.dat", gear(-10, 5, 3.14159, 2))
    write("fuzz_ig_gears", "empty.dat", b"")
    write("fuzz_ig_gears", "odd_values.dat", gear(float("nan"), float("inf"), -1e30, 0) + gear(0, 0, 1e-40, -0.0))
    write("fuzz_ig_gears", "under_one_record.dat", b"\x01" * 15)

    second = [gear(0, 0, 0, 28), gear(46, 0, 0.05, -64), gear(46, 46, 0.2, 28)]
    write("fuzz_ig2_gears", "three.dat", struct.pack("<I", 3) + b"".join(second))
    write("fuzz_ig2_gears", "zero.dat", struct.pack("<I", 0))
    write("fuzz_ig2_gears", "count_not_backed.dat", struct.pack("<I", 4) + b"".join(second))
    write("fuzz_ig2_gears", "huge_count.dat", struct.pack("<I", 0x10000000) + b"".join(second))
    write("fuzz_ig2_gears", "short_count.dat", b"\x03\x00\x00")
    write("fuzz_ig2_gears", "extra_bytes.dat", struct.pack("<I", 1) + second[0] + b"\x00" * 9)
    write("fuzz_ig2_gears", "tooth_counts.dat", struct.pack("<I", 3) + gear(0, 0, 0, 0) + gear(1, 1, 1, -28)
          + gear(2, 2, 2, float("nan")))
    write("fuzz_ig2_gears", "empty.dat", b"")


def entry(name, x, z, y):
    return name.encode("latin-1") + b"\x00" + struct.pack("<3f", x, z, y)


def seeds_objects():
    t = "fuzz_objects"
    clock = (entry("data/clock_back.bof", 0, 0, 0) + entry("data/clock_hand_hour.bof", 0, -1, 2)
             + entry("data/clock_hand_minute.bof", 0, -2, 3) + entry("data/clock_pin.bof", 0, -3, 4))
    write(t, "clock.dat", clock)
    write(t, "cut_in_name.dat", clock + b"data/clock_p")
    write(t, "cut_in_placement.dat", clock[:-5])
    write(t, "no_hands.dat", entry("data/clock_back.bof", 1, 2, 3) + entry("data/clock_pin.bof", 4, 5, 6))
    write(t, "twice.dat", clock + entry("data/clock_hand_minute.bof", 9, 9, 9))
    write(t, "unsafe_names.dat", entry("../etc/passwd", 0, 0, 0) + entry("/etc/passwd", 0, 0, 0)
          + entry("data/../data/clock_pin.bof", 0, 0, 0) + entry("data/clock_pin.bof", 1, 1, 1))
    write(t, "missing_mesh.dat", entry("data/not_there.bof", 1, 2, 3) + entry("data/", 0, 0, 0)
          + entry("data/cf_objects.dat", 0, 0, 0))
    write(t, "longer_name.dat", entry("data/clock_back.bof.old", 0, 0, 0) + entry("data/clock_back.bo", 0, 0, 0))
    write(t, "thirteen.dat", b"".join(entry("data/clock_pin.bof", i, i, i) for i in range(13)))
    write(t, "name_without_end.dat", b"data/" + b"a" * 300)
    write(t, "empty.dat", b"")
    write(t, "only_nul.dat", b"\x00" + bytes(12))


# ---- text art ------------------------------------------------------------------------------------

ESC = "\xa3"


def seeds_textart():
    t = "fuzz_textart"
    box = ("\xc9" + "\xcd" * 20 + "\xbb\n" + "\xba" + ESC + "1E" + " hello, terminal!   " + ESC + "70" + "\xba\n"
           + "\xcc" + "\xcd" * 20 + "\xb9\n" + "\xba" + " " * 20 + "\xba\n" + "\xc8" + "\xcd" * 9 + "\xca"
           + "\xcd" * 10 + "\xbc\n")
    write(t, "box.txt", box)
    write(t, "crlf.txt", box.replace("\n", "\r\n"))
    write(t, "eof_byte.txt", box + "\x1a" + "after the end")
    write(t, "escapes.txt", ESC + "1e" + "x" + ESC + "F0" + ESC + "0F" + "yz" + ESC + "A" + "\n" + ESC + "9")
    write(t, "escape_cut.txt", "abc" + ESC + "1")
    write(t, "cr_alone.txt", "a\rb\r\r\nc\n\r")
    # A whole grid: 50 lines of 79 characters and their LF, with every double-line code in it.
    doubles = "\xb9\xba\xbb\xbc\xc8\xc9\xca\xcb\xcc\xcd\xce\xbd\xc3"
    lines = [(doubles * 7)[(y * 3) % 13:][:79] for y in range(50)]
    write(t, "grid.txt", "\n".join(lines) + "\n")
    write(t, "long_line.txt", "\xcd" * 300 + "\n" + "a" * 90)
    write(t, "nul_inside.txt", "ab\x00cd\n")
    write(t, "empty.txt", "")


# ---- modules ---------------------------------------------------------------------------------------

Z, S, A, T, B, C = 26, 19, 1, 20, 2, 3


def it_module(patterns, orders, channels=4, speed=6, tempo=125, sample_len=64, name="seed"):
    """A minimal Impulse Tracker module: one 8-bit looped sample, no instruments, packed patterns.

    patterns: list of (rows, {(row, channel): (note, instrument, volume, effect, parameter)}) where
    note, instrument and volume may be None."""
    head = bytearray(0xC0)
    head[0:4] = b"IMPM"
    head[4:4 + len(name)] = name.encode()
    order_bytes = bytes(orders) + b"\xff"
    struct.pack_into("<2B8H", head, 0x1E, 4, 16, len(order_bytes), 0, 1, len(patterns), 0x0214, 0x0214, 0x09, 0)
    struct.pack_into("<6B", head, 0x30, 128, 48, speed, tempo, 128, 0)
    for ch in range(64):
        head[0x40 + ch] = 32 if ch < channels else 32 | 0x80
        head[0x80 + ch] = 64
    offsets_at = 0xC0 + len(order_bytes)
    sample_header_at = offsets_at + 4 + 4 * len(patterns)
    sample_data_at = sample_header_at + 0x50
    pattern_at = sample_data_at + sample_len
    packed = []
    for rows, cells in patterns:
        data = bytearray()
        for row in range(rows):
            for ch in range(channels):
                cell = cells.get((row, ch))
                if cell is None:
                    continue
                note, instrument, volume, effect, parameter = cell
                mask = ((note is not None) * 1 | (instrument is not None) * 2 | (volume is not None) * 4
                        | (effect is not None) * 8)
                data += bytes([(ch + 1) | 0x80, mask])
                if note is not None:
                    data.append(note)
                if instrument is not None:
                    data.append(instrument)
                if volume is not None:
                    data.append(volume)
                if effect is not None:
                    data += bytes([effect, parameter])
            data.append(0)
        packed.append(struct.pack("<HH4x", len(data), rows) + bytes(data))
    pattern_offsets = []
    at = pattern_at
    for p in packed:
        pattern_offsets.append(at)
        at += len(p)
    sample = bytearray(0x50)
    sample[0:4] = b"IMPS"
    struct.pack_into("<BBBB", sample, 0x10, 0, 64, 0x01 | 0x10, 64)
    struct.pack_into("<BB", sample, 0x2E, 0x01, 0x20)
    struct.pack_into("<6I", sample, 0x30, sample_len, 0, sample_len, 8363, 0, 0)
    struct.pack_into("<I", sample, 0x48, sample_data_at)
    wave = bytes((40 if (i // 8) % 2 else 256 - 40) for i in range(sample_len))
    out = bytes(head) + order_bytes + struct.pack("<I", sample_header_at)
    out += b"".join(struct.pack("<I", o) for o in pattern_offsets)
    return out + bytes(sample) + wave + b"".join(packed)


def seeds_module():
    t = "fuzz_module"
    note = lambda n, eff=None, par=0: (n, 1, 64, eff, par)
    zs = {(0, 0): note(60, Z, 0x00), (0, 1): (None, None, None, Z, 0x11), (1, 2): (None, None, None, Z, 0xF0),
          (2, 0): note(64), (3, 3): (None, None, None, Z, 0x80), (4, 1): note(67, Z, 0x2B)}
    basic = it_module([(32, zs)], [0])
    write(t, "zxx.it", basic)
    delays = {(0, 0): note(60, S, 0xE2), (0, 1): (None, None, None, Z, 0x01), (1, 0): (None, None, None, S, 0x63),
              (1, 2): (None, None, None, Z, 0x02), (2, 0): (None, None, None, S, 0x00),
              (2, 1): (None, None, None, Z, 0x03), (3, 0): (None, None, None, A, 1),
              (3, 1): (None, None, None, Z, 0x04), (4, 0): (None, None, None, T, 32)}
    write(t, "row_delays.it", it_module([(32, delays)], [0]))
    jumps = [(32, {(0, 0): note(60, Z, 0x10), (1, 1): (None, None, None, C, 0x04)}),
             (32, {(4, 0): note(48, Z, 0x20), (5, 1): (None, None, None, B, 0x00)})]
    write(t, "jumps.it", it_module(jumps, [0, 254, 1], channels=2, speed=2, tempo=255))
    write(t, "fast_end.it", it_module([(32, {(0, 0): note(60, Z, 0xFF), (0, 1): (None, None, None, A, 1)})], [0],
                                     speed=1, tempo=255))
    write(t, "truncated.it", basic[: len(basic) - 40])
    write(t, "header_only.it", basic[:0xC0])
    write(t, "no_orders.it", it_module([(32, zs)], []))
    write(t, "not_a_module.it", b"IMPX" + bytes(60))
    write(t, "empty.it", b"")
    write(t, "protracker.mod", mod_module())
    write(t, "screamtracker.s3m", s3m_module())


def mod_module():
    """A four-channel ProTracker module: one pattern, one looped 32-byte sample. The format has no
    Z or S commands, so the player finds none."""
    out = bytearray(b"seed".ljust(20, b"\x00"))
    for i in range(31):
        sample = bytearray(30)
        if i == 0:
            struct.pack_into(">HBBHH", sample, 22, 16, 0, 64, 0, 16)  # lengths in 16-bit words
        else:
            struct.pack_into(">H", sample, 28, 1)
        out += sample
    out += bytes([1, 127]) + bytes(128) + b"M.K."
    pattern = bytearray(64 * 4 * 4)
    for row, ch, period, effect, param in ((0, 0, 428, 0xF, 3), (1, 1, 214, 0xE, 0xE2), (2, 2, 856, 0xD, 0)):
        at = (row * 4 + ch) * 4
        pattern[at:at + 4] = bytes([0x00 | (period >> 8), period & 0xFF, (1 << 4) | effect, param])
    out += pattern + bytes((50 if i < 16 else 206) for i in range(32))
    return bytes(out)


def s3m_module():
    """A Scream Tracker 3 module: four channels, one sample, one pattern with Z and S commands."""
    channels = 4
    orders = bytes([0, 255])
    head = bytearray(0x60)
    head[0:4] = b"seed"
    head[0x1C] = 0x1A
    head[0x1D] = 16
    inst_at = 0x60 + len(orders) + 2 + 2
    inst_at = (inst_at + 15) // 16 * 16
    sample_at = inst_at + 0x50
    pattern_at = sample_at + 32
    struct.pack_into("<6H", head, 0x20, len(orders), 1, 1, 0, 0x1320, 2)
    head[0x2C:0x30] = b"SCRM"
    struct.pack_into("<6B", head, 0x30, 64, 6, 125, 0xB0, 0, 0)
    for ch in range(32):
        head[0x40 + ch] = ch if ch < channels else 255
    out = bytearray(head) + orders + struct.pack("<HH", inst_at // 16, pattern_at // 16)
    out += bytes(inst_at - len(out))
    inst = bytearray(0x50)
    inst[0] = 1
    struct.pack_into("<BH", inst, 0x0D, 0, sample_at // 16)
    struct.pack_into("<3I", inst, 0x10, 32, 0, 32)
    struct.pack_into("<BBBB", inst, 0x1C, 64, 0, 0, 1)
    struct.pack_into("<I", inst, 0x20, 8363)
    inst[0x4C:0x50] = b"SCRS"
    out += inst + bytes((128 + 40 if i < 16 else 128 - 40) for i in range(32))
    rows = bytearray()
    cells = {0: [(0, 0x40, 1, Z, 0x12), (1, None, None, S, 0xE1)], 1: [(2, None, None, Z, 0x9A)],
             2: [(0, 0x47, 1, S, 0x62), (3, None, None, Z, 0x00)], 3: [(1, None, None, A, 2)]}
    for row in range(64):
        for ch, note, instrument, effect, param in cells.get(row, []):
            what = ch | (0x20 if note is not None else 0) | 0x80
            rows.append(what)
            if note is not None:
                rows += bytes([note, instrument])
            rows += bytes([effect, param])
        rows.append(0)
    out += struct.pack("<H", len(rows) + 2) + rows
    return bytes(out)


# The show's own files taken as seeds: small ones only, a few per reader, under data_<name>.
DATA_SEEDS = {
    "fuzz_bof": ["clock_hand_hour.bof", "clock_hand_minute.bof"],
    "fuzz_anim": ["cf_camera.anim"],
    "fuzz_textart": ["panamericaANSI.txt"],
    "fuzz_ig_gears": ["ig_gears.dat"],
    "fuzz_ig2_gears": ["ig2_gears.dat"],
    "fuzz_objects": ["cf_objects.dat"],
}
# Raw pictures go to fuzz_raw_file behind the selector of their size in the target's table.
DATA_RAW_SEEDS = {"gold_32x32.raw": 8}


def copy_data(data_dir):
    """The show's own small files, each into the corpus of the reader that takes it, and the names
    of all its raw pictures into the name corpus."""
    data = os.path.join(data_dir, "data")
    if not os.path.isdir(data):
        raise SystemExit(f"no data/ folder in {data_dir}")
    for target, names in DATA_SEEDS.items():
        for name in names:
            path = os.path.join(data, name)
            size = os.path.getsize(path)
            if size > SEED_BYTES_MAX:
                raise SystemExit(f"data/{name} has {size} bytes, more than a seed may")
            os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
            shutil.copyfile(path, os.path.join(CORPUS, target, "data_" + name))
            print(f"{target}: data/{name} ({size} bytes)")
    for name, selector in DATA_RAW_SEEDS.items():
        with open(os.path.join(data, name), "rb") as f:
            pixels = f.read()
        write("fuzz_raw_file", "data_" + name, raw_seed(selector, 64, 30, pixels))
        print(f"fuzz_raw_file: data/{name} ({len(pixels)} bytes)")
    raws = sorted(n for n in os.listdir(data) if n.endswith(".raw"))
    for n in raws:
        write("fuzz_raw_name", "data_" + n, "data/" + n)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", metavar="DIR", help="also copy the small files of DIR/data/")
    args = parser.parse_args()
    seeds_bof()
    seeds_raw_name()
    seeds_raw_file()
    seeds_anim()
    seeds_gears()
    seeds_objects()
    seeds_textart()
    seeds_module()
    if args.data:
        copy_data(args.data)


if __name__ == "__main__":
    main()
