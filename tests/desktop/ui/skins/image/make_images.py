#!/usr/bin/env python3
"""Draws the small test pictures of the window-library tests (PNG, GIF, BMP)
with the standard library only. Run it in this folder to make them again."""
import struct
import zlib


def png(path, w, h, pixel):
    """pixel(x, y) -> (r, g, b, a)"""
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)


def gif(path, w, h, palette, frames):
    """frames: list of (delay in 1/100 s, pixel(x, y) -> palette index 0..3)"""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0x81, 0, 0))
    for i in range(4):
        out += bytes(palette[i] if i < len(palette) else (0, 0, 0))
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for delay, pixel in frames:
        out += b"\x21\xF9\x04\x00" + struct.pack("<H", delay) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        # LZW with 2-bit pixels: a clear code before every two pixels keeps
        # the codes 3 bits wide, so no real compressor is needed.
        codes = []
        pixels = [pixel(x, y) for y in range(h) for x in range(w)]
        for k in range(0, len(pixels), 2):
            codes.append(4)
            codes.extend(pixels[k:k + 2])
        codes.append(5)
        bits, nbits, stream = 0, 0, bytearray()
        for c in codes:
            bits |= c << nbits
            nbits += 3
            while nbits >= 8:
                stream.append(bits & 0xFF)
                bits >>= 8
                nbits -= 8
        if nbits:
            stream.append(bits & 0xFF)
        out += b"\x02"
        for k in range(0, len(stream), 255):
            part = stream[k:k + 255]
            out += bytes([len(part)]) + part
        out += b"\x00"
    out += b"\x3B"
    open(path, "wb").write(out)


def bmp(path, w, h, pixel):
    row = (w * 3 + 3) & ~3
    body = b""
    for y in range(h - 1, -1, -1):  # bottom-up
        line = b"".join(bytes(reversed(pixel(x, y))) for x in range(w))
        body += line + b"\x00" * (row - len(line))
    header = b"BM" + struct.pack("<IHHI", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    open(path, "wb").write(header + info + body)


def frame(x, y):
    # 24 x 24: 4-pixel blue frame, white middle, transparent outer corner pixels.
    if (x in (0, 23)) and (y in (0, 23)):
        return (0, 0, 0, 0)
    if x < 4 or y < 4 or x > 19 or y > 19:
        return (0x1E, 0x5A, 0xC8, 255)
    return (255, 255, 255, 255)


def button(x, y):
    # 60 x 72: three 24-pixel states stacked: normal grey, hot light blue, pushed dark blue.
    state = y // 24
    edge = x == 0 or x == 59 or y % 24 == 0 or y % 24 == 23
    colours = [(0xE1, 0xE1, 0xE1), (0xBE, 0xE6, 0xFD), (0x3C, 0x7F, 0xB1)]
    border = [(0xAD, 0xAD, 0xAD), (0x3C, 0x7F, 0xB1), (0x1C, 0x4F, 0x81)]
    return (border[state] if edge else colours[state]) + (255,)


def icon(x, y):
    # 16 x 16 red disc on transparent.
    d = (x - 7.5) ** 2 + (y - 7.5) ** 2
    return (0xE0, 0x30, 0x30, 255) if d <= 49 else (0, 0, 0, 0)


def icon2x(x, y):
    # 32 x 32: the icon for screens of twice the density, blue here so that
    # a test tells which of the two was drawn.
    d = (x - 15.5) ** 2 + (y - 15.5) ** 2
    return (0x30, 0x30, 0xE0, 255) if d <= 196 else (0, 0, 0, 0)


def masked(x, y):
    # 16 x 16 green square on a magenta field that mask='#FF00FF' removes.
    return (0x20, 0xA0, 0x40, 255) if 4 <= x < 12 and 4 <= y < 12 else (255, 0, 255, 255)


def photo(x, y):
    # 40 x 10 colour bars: a wide picture for the fitting rule.
    bars = [(0xE0, 0x30, 0x30), (0xF0, 0xC0, 0x20), (0x30, 0xA0, 0x40), (0x30, 0x60, 0xE0)]
    return bars[x // 10] + (255,)


def bar(x, y):
    # 100 x 8 progress fill: green.
    return (0x30, 0xB0, 0x50, 255)


if __name__ == "__main__":
    png("frame.png", 24, 24, frame)
    png("button.png", 60, 72, button)
    png("icon.png", 16, 16, icon)
    png("masked.png", 16, 16, masked)
    png("photo.png", 40, 10, photo)
    # Larger pictures for high-density screens: the icon's, and one for the
    # photo that is not twice its size (and so no stand-in for it).
    png("icon@2x.png", 32, 32, icon2x)
    png("photo@2x.png", 40, 10, lambda x, y: (0, 0, 0, 255))
    png("bar.png", 100, 8, bar)
    gif("anim.gif", 4, 4, [(255, 0, 0), (0, 0, 255)],
        [(0, lambda x, y: 0), (20, lambda x, y: 1)])
    bmp("pic.bmp", 4, 2, lambda x, y: (0, 0x80, 0xFF) if x < 2 else (0xFF, 0x80, 0))
