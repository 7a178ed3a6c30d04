#!/usr/bin/env python3
"""A collector of "bsv" record packets for the tests.

Binds a UDP socket on 127.0.0.1 (port 0: any free one), writes the port
into PORT_FILE, then receives COUNT datagrams (at most TIMEOUT seconds) and
checks each one: the magic, the flags and version, RC4 unscrambling under
the key given in hex, the CRC-8 trailer, the length field, the session head
and the embedded log record, whose module and function must be those of
SOURCE ("module/function", default "zvue/send_one"). Writes one line per
packet into OUT_FILE: "flags<TAB>message" or "ERROR<TAB>reason", and exits
0 when every packet passed and COUNT came.

usage: bsv_collector.py PORT_FILE OUT_FILE COUNT TIMEOUT KEYHEX [SOURCE]
"""
import socket
import struct
import sys
import time


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def texts(buf, count):
    """count NUL-terminated texts from buf; each must end inside it."""
    out = []
    pos = 0
    for _ in range(count):
        end = buf.find(b"\0", pos)
        if end < 0:
            raise ValueError("text %d not terminated" % len(out))
        out.append(buf[pos:end].decode("utf-8", "replace"))
        pos = end + 1
    return out, pos


def check(pkt, key, source):
    if len(pkt) < 16:
        raise ValueError("short packet")
    if pkt[:3] != b"bsv":
        raise ValueError("magic")
    flags = pkt[3]
    if flags >> 4:
        raise ValueError("version")
    if flags & 4:
        pkt = pkt[:4] + rc4(key, pkt[4:])
    if flags & 2 and crc8(pkt[3:-1]) != pkt[-1]:
        raise ValueError("crc")
    order = ">" if flags & 1 else "<"
    length, rtype = struct.unpack(order + "HH", pkt[4:8])
    if length != len(pkt):
        raise ValueError("length %d != %d" % (length, len(pkt)))
    if len(pkt) > 1472:
        raise ValueError("longer than 1472")
    if rtype != 5:
        raise ValueError("type %d" % rtype)
    body = pkt[8:-1] if flags & 2 else pkt[8:]
    sid, bid, stime, ver, app, os_id, arch, type_id = struct.unpack("<QQQIHBBH", body[:34])
    if ver != 0x01070602 or app != 7 or os_id != 2 or arch != 21 or type_id != 1:
        raise ValueError("session head %x %d %d %d %d" % (ver, app, os_id, arch, type_id))
    if bid == 0 or stime == 0 or stime > time.time() + 60:
        raise ValueError("boot or start time")
    (host,), used = texts(body[34:], 1)
    if not host:
        raise ValueError("empty host name")
    rec = body[34 + used:]
    sec, usec, pid, tid, level = struct.unpack("<QIIIB", rec[:21])
    if abs(sec - time.time()) > 600 or usec >= 1000000 or pid == 0 or tid == 0:
        raise ValueError("record head")
    (tag, tname, src, line, func, msg), _ = texts(rec[21:], 6)
    if [tag, func] != source.split("/", 1) or not line.isdigit():
        raise ValueError("record texts %r %r %r" % (tag, func, line))
    return flags, msg


def main():
    port_file, out_file, count, timeout, keyhex = sys.argv[1:6]
    source = sys.argv[6] if len(sys.argv) > 6 else "zvue/send_one"
    count, timeout, key = int(count), float(timeout), bytes.fromhex(keyhex)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    with open(port_file + ".tmp", "w") as f:
        f.write(str(sock.getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    deadline = time.time() + timeout
    good = 0
    lines = []
    while len(lines) < count and time.time() < deadline:
        sock.settimeout(max(0.01, deadline - time.time()))
        try:
            pkt = sock.recv(65536)
        except socket.timeout:
            break
        try:
            flags, msg = check(pkt, key, source)
            lines.append("%d\t%s" % (flags, msg))
            good += 1
        except ValueError as e:
            lines.append("ERROR\t%s" % e)
    with open(out_file, "w") as f:
        f.write("".join(l + "\n" for l in lines))
    sys.exit(0 if good == count == len(lines) else 1)


if __name__ == "__main__":
    main()
