#!/usr/bin/env python3
"""Writes the seed inputs of dewarp_stream_fuzz into corpus/dewarp_stream/: a few well-formed
DEWARP_TRANSFORM frames and one of each way a frame is refused. Run it again after changing it."""
import struct

from seed_corpus import write


def header(length, packet_type, reserved=(0, 0, 0)):
    return struct.pack("<IB3B", length, packet_type, *reserved)


def transform(width, height, points=None, length=None, channel=1):
    count = width * height if points is None else points
    if length is None:
        length = 72 + 8 * width * height
    metadata = struct.pack("<iIIHHHB5x", channel, width, height, 2, 3, 16, 1)
    matrix = struct.pack("<6d", 1.0, 0.0, 0.0, 1.0, 4.0, -4.0)
    table = b"".join(struct.pack("<ff", i * 16.0, i * 8.0) for i in range(count))
    return header(length, 3) + metadata + matrix + table


SEEDS = {
    "valid_2x2": transform(2, 2),
    "valid_two_frames": transform(3, 2, channel=1) + transform(1, 4, channel=2),
    "valid_then_subscribe": transform(1, 1) + header(4, 1) + struct.pack("<i", 1),
    "too_large": transform(129, 258, points=0),
    "no_points": transform(0, 5),
    "size_mismatch": transform(1, 0, points=1, length=80),
    "payload_too_small": header(71, 3) + bytes(71),
    "reserved_byte": header(72, 3, (0, 1, 0)) + bytes(72),
    "request_type": header(4, 4) + struct.pack("<i", 2),
    "short_header": header(72, 3)[:5],
    "truncated_points": transform(4, 4)[:-12],
}


def main():
    write("dewarp_stream", SEEDS)


if __name__ == "__main__":
    main()
