"""Writes a 3 x 2 RGBA PNG with distinct pixels to the path given, for the clipboard scripts."""
import struct
import sys
import zlib

w, h = 3, 2
raw = b''
for y in range(h):
    raw += b'\0' + b''.join(bytes([(x * 80) & 255, (y * 120) & 255, 200, 255 - 40 * x - y]) for x in range(w))


def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))


png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
       chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
with open(sys.argv[1], 'wb') as f:
    f.write(png)
