#!/usr/bin/env python3
"""DISCOVER -> OFFER -> REQUEST -> ACK exchanges over one interface, timed in-process.

Usage: dhcp_probe.py IFACE COUNT. Prints one exchange time in microseconds per line. The interface
needs no address: requests go to 255.255.255.255:67 from port 68, replies come back by broadcast.
"""
import os
import socket
import struct
import sys
import time


def mac_of(iface):
    with open(f"/sys/class/net/{iface}/address") as f:
        return bytes.fromhex(f.read().strip().replace(":", ""))


def message(xid, mac, options):
    head = struct.pack("!BBBBIHH4s4s4s4s16s", 1, 1, 6, 0, xid, 0, 0x8000, bytes(4), bytes(4), bytes(4),
                       bytes(4), mac + bytes(10))
    body = head + bytes(64 + 128) + bytes([99, 130, 83, 99])
    for code, data in options:
        body += bytes([code, len(data)]) + data
    return body + bytes([255])


def reply(sock, xid, want_type, deadline):
    while True:
        left = deadline - time.perf_counter()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            data = sock.recv(1500)
        except socket.timeout:
            return None
        if len(data) < 240 or struct.unpack("!I", data[4:8])[0] != xid:
            continue
        opts, i = {}, 240
        while i + 1 < len(data) and data[i] != 255:
            if data[i] == 0:
                i += 1
                continue
            opts[data[i]] = data[i + 2:i + 2 + data[i + 1]]
            i += 2 + data[i + 1]
        if opts.get(53) == bytes([want_type]):
            return data[16:20], opts.get(54, b"")


def main():
    iface, count = sys.argv[1], int(sys.argv[2])
    mac = mac_of(iface)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
    sock.bind(("0.0.0.0", 68))
    dest = ("255.255.255.255", 67)
    for _ in range(count):
        xid = struct.unpack("!I", os.urandom(4))[0]
        start = time.perf_counter()
        deadline = start + 2
        sock.sendto(message(xid, mac, [(53, b"\x01")]), dest)
        offer = reply(sock, xid, 2, deadline)
        if offer is None:
            print("timeout", file=sys.stderr)
            continue
        yiaddr, server = offer
        sock.sendto(message(xid, mac, [(53, b"\x03"), (50, yiaddr), (54, server)]), dest)
        if reply(sock, xid, 5, deadline) is None:
            print("timeout", file=sys.stderr)
            continue
        print(int((time.perf_counter() - start) * 1e6))


if __name__ == "__main__":
    main()
