#!/usr/bin/python3
"""Saves KWin's picture of its whole workspace as a PNG file, through org.kde.KWin.ScreenShot2
on the session bus (KWin must run with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1, since this
script is no application KWin knows).

Usage: kwin_screenshot.py FILE.png
"""
import os
import struct
import sys
import zlib

import dbus


def png(path, width, height, stride, pixels):
    """Writes 32-bit little-endian ARGB (or XRGB) rows as an opaque RGB PNG."""
    rows = bytearray()
    for y in range(height):
        row = pixels[y * stride:y * stride + width * 4]
        rows.append(0)
        for x in range(0, width * 4, 4):
            b, g, r = row[x], row[x + 1], row[x + 2]
            rows += bytes((r, g, b))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n')
        out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b'IDAT', zlib.compress(bytes(rows), 6)))
        out.write(chunk(b'IEND', b''))


def main():
    bus = dbus.SessionBus()
    shot = dbus.Interface(bus.get_object('org.kde.KWin', '/org/kde/KWin/ScreenShot2'),
                          'org.kde.KWin.ScreenShot2')
    read_end, write_end = os.pipe()
    reply = shot.CaptureWorkspace({'native-resolution': True}, dbus.types.UnixFd(write_end))
    os.close(write_end)
    data = bytearray()
    with os.fdopen(read_end, 'rb') as pipe:
        while True:
            block = pipe.read(1 << 20)
            if not block:
                break
            data += block
    width, height, stride = int(reply['width']), int(reply['height']), int(reply['stride'])
    png(sys.argv[1], width, height, stride, data)
    print('%s: %dx%d' % (sys.argv[1], width, height))


if __name__ == '__main__':
    sys.exit(main())
