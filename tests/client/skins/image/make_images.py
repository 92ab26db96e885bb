#!/usr/bin/env python3
"""Draws the pictures of the window-kit test skins (PNG, GIF) with the
standard library only. Run it in this folder to make them again."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../../../desktop/ui/skins/image"))
from make_images import gif, png  # noqa: E402


def shadow(x, y):
    # 24 x 24: a soft dark edge growing darker towards the form, which
    # covers the middle 4 pixels in (the 8-pixel corners keep their shape).
    d = min(x, y, 23 - x, 23 - y)
    alpha = {0: 24, 1: 48, 2: 80, 3: 112}.get(d, 120)
    return (0, 0, 0, alpha)


def warning(x, y):
    # 32 x 32 orange triangle with a white bar and dot.
    inside = y >= 3 and y <= 29 and abs(x - 15.5) <= (y - 3) * 0.55
    if not inside:
        return (0, 0, 0, 0)
    if 14 <= x <= 17 and (10 <= y <= 20 or 24 <= y <= 26):
        return (255, 255, 255, 255)
    return (0xF5, 0xA6, 0x23, 255)


def question(x, y):
    # 32 x 32 blue disc with a white ring segment and dot.
    d = math.hypot(x - 15.5, y - 15.5)
    if d > 14:
        return (0, 0, 0, 0)
    ring = 4.5 <= math.hypot(x - 15.5, y - 11.5) <= 7 and not (y > 12 and x < 16)
    stem = 14 <= x <= 17 and 17 <= y <= 20
    dot = 14 <= x <= 17 and 23 <= y <= 25
    return (255, 255, 255, 255) if ring or stem or dot else (0x1E, 0x5A, 0xC8, 255)


if __name__ == "__main__":
    png("shadow.png", 24, 24, shadow)
    png("warning.png", 32, 32, warning)
    png("question.png", 32, 32, question)
    png("icon16.png", 16, 16, lambda x, y: (0x30, 0xB0, 0x50, 255))
    png("wide.png", 400, 100, lambda x, y: (0xE8, 0x11, 0x23, 255))
    png("ico.png", 12, 12, lambda x, y: (0x1E, 0x5A, 0xC8, 255))
    png("ico_hover.png", 12, 12, lambda x, y: (255, 255, 255, 255))
    # Three frames: red for 20/100 s, blue with no delay given (plays at
    # 100 ms), red again for 5/100 s.
    gif("anim3.gif", 4, 4, [(255, 0, 0), (0, 0, 255)],
        [(20, lambda x, y: 0), (0, lambda x, y: 1), (5, lambda x, y: 0)])
