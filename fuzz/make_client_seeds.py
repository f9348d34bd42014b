#!/usr/bin/env python3
"""Writes the seed inputs of client_stream_fuzz, transform_records_fuzz and protocol_requests_fuzz
into corpus/client_stream/, corpus/transform_records/ and corpus/protocol_requests/: a few
well-formed inputs of each and one of each way an input is refused. Run it again after changing it.

Packet type identifiers are hashes of the type names as clang spells them, since the fuzz build is
a clang build."""
import math
import struct

from seed_corpus import write

MASK = (1 << 64) - 1


def mulx(x, y):
    r = (x * y) & ((1 << 128) - 1)
    return (r & MASK) ^ (r >> 64)


def hash_char_range(text, seed=0):
    """VXR::Core::HashCharRange."""
    data = text.encode()
    q = 0x9E3779B97F4A7C15
    k = 0xDF442D22CE4859B9
    n = len(data)
    p = 0
    w = mulx((seed + q) & MASK, k)
    h = w ^ n
    while n >= 8:
        w = (w + q) & MASK
        h ^= mulx((int.from_bytes(data[p:p + 8], "little") + w) & MASK, k)
        p += 8
        n -= 8
    v = 0
    if n >= 4:
        v = (int.from_bytes(data[p + n - 4:p + n], "little") << ((n - 4) * 8)) | int.from_bytes(data[p:p + 4], "little")
    elif n >= 1:
        x1 = (n - 1) & 2
        x2 = n >> 1
        v = (data[p + x1] << (x1 * 8)) | (data[p + x2] << (x2 * 8)) | data[p]
    w = (w + q) & MASK
    h ^= mulx((v + w) & MASK, k)
    return mulx((h + w) & MASK, k)


MATRIX = "VXR::ImagePipeline::TransformTypeMatrix"
CROP = "VXR::ImagePipeline::TransformTypeCrop"
BUILTIN = "VXR::ImagePipeline::TransformTypeBuiltin"
TABLES = {(capacity, count): "VXR::ImagePipeline::TransformTypeTable<%d, '\\x%02d'>" % (capacity, count)
          for capacity in (33024, 151917) for count in (1, 2, 4)}
SMALL_X1 = TABLES[(33024, 1)]
LARGE_X4 = TABLES[(151917, 4)]

# The order in which the plugin registers the types, which transform_records_fuzz selects by.
TYPE_INDEX = {"builtin": 0, "small_x1": 1, "small_x2": 2, "small_x4": 3, "large_x1": 4, "large_x2": 5,
              "large_x4": 6, "matrix": 7, "crop": 8}

SIZES = {MATRIX: 88, CROP: 20, BUILTIN: 228}
SIZES.update({name: count * (36 + 8 * capacity) for (capacity, count), name in TABLES.items()})

GRAPH_REQUEST, GRAPH, SUBSCRIBE, SUBSCRIBED, UNSUBSCRIBE, UNSUBSCRIBED = (0x5658525000000000 + i for i in range(1, 7))

SENSOR, MASK_SPACE, YUV, ENCODED = 0, 2, 3, 5
NAN = float("nan")
INF = float("inf")


def type_id(name):
    return hash_char_range(name)


def packet_id(name):
    return hash_char_range("VXR::Packet::Transform::Data<" + name + ">")


def header(size, type_, sender=0):
    return struct.pack("<IIQB3xI", size, 0, type_, sender, 0)


def node(space, index=0):
    return struct.pack("<HHBx", space, index, 0)


def edge(src, dst, index=0):
    return src + dst + struct.pack("<Bx", index)


FORWARD = edge(node(SENSOR), node(YUV))
BACKWARD = edge(node(YUV), node(SENSOR))
TO_ENCODED = edge(node(YUV), node(ENCODED, 1), 2)
UNKNOWN = edge(node(MASK_SPACE), node(ENCODED))


def message(type_, body=b""):
    return header(len(body), type_) + body


def graph(nodes, edges, counts=None):
    node_count, edge_count = counts or (len(nodes), len(edges))
    body = struct.pack("<II", node_count, edge_count)
    for n, size in nodes:
        body += n + (struct.pack("<BxII", 1, *size) if size else struct.pack("<BxII", 0, 0, 0))
    for e, t in edges:
        body += e + struct.pack("<xxQ", t)
    return message(GRAPH, body)


def matrix(a=1.0, b=0.0, c=0.0, d=1.0, e=0.0, f=0.0, sizes=(1920, 1080, 1280, 720)):
    # Column by column: (r, c) at 3c + r.
    return struct.pack("<9d4I", a, c, 0.0, b, d, 0.0, e, f, 1.0, *sizes)


def crop(x, y, width, height, full_width, full_height):
    return struct.pack("<hhIIII", x, y, width, height, full_width, full_height)


def builtin(angle=0.0, eis=(0, 0.0, 0.0), bdc=None, affine=(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0), sizes=(1920, 1080, 1920, 1080),
            direction=1):
    rotation = struct.pack("<f4I", angle, sizes[0], sizes[1], sizes[2], sizes[3])
    eis_record = struct.pack("<IffI", eis[0], eis[1], eis[2], 0)
    flags, cx, cy, norm, valid, k = bdc or (0, 0.0, 0.0, 0.0, 0.0, (0.0,) * 5)
    bdc_record = struct.pack("<I4f5f5ff20I", flags, cx, cy, norm, valid, *k, *([0.0] * 5), 0.0, *([0] * 20))
    affine_record = struct.pack("<6fI", *affine)
    return rotation + eis_record + bdc_record + affine_record + struct.pack("<4IB3x", *sizes, direction)


def table_info(cell, columns, rows, first=(0, 0), points=None, sizes=(1920, 1080, 1280, 720)):
    count = columns * rows if points is None else points
    return struct.pack("<HHIIHHI4I", cell[0], cell[1], columns, rows, first[0], first[1], count, *sizes)


def grid(cell, columns, rows, scale=(0.66, 0.66), invalid=()):
    nodes = b""
    for r in range(rows):
        for c in range(columns):
            if (c, r) in invalid:
                nodes += struct.pack("<ff", -1.0, 0.0)
            else:
                nodes += struct.pack("<ff", c * cell[0] * scale[0], r * cell[1] * scale[1])
    return nodes


def packet(name, record, target=FORWARD, update=1, timestamp=7, size=None):
    body = struct.pack("<B3xi", update, timestamp) + target + b"\0\0" + record
    announced = 24 + SIZES[name] if size is None else size
    return header(announced, packet_id(name)) + body


GRAPH_ALL = graph(
    [(node(SENSOR), (1920, 1080)), (node(YUV), (1280, 720)), (node(ENCODED, 1), None)],
    [(FORWARD, type_id(MATRIX)), (BACKWARD, type_id(CROP)), (TO_ENCODED, type_id(BUILTIN))])
GRAPH_TABLE = graph([(node(SENSOR), (1920, 1080)), (node(YUV), (1280, 720))], [(FORWARD, type_id(SMALL_X1))])

CLIENT_STREAM = {
    "graph": GRAPH_ALL,
    "graph_then_matrix": GRAPH_ALL + packet(MATRIX, matrix(0.5, 0.0, 0.0, 0.5, 10.0, 20.0)),
    "graph_then_crop": GRAPH_ALL + packet(CROP, crop(10, 20, 640, 480, 1920, 1080), BACKWARD),
    "graph_then_builtin": GRAPH_ALL + packet(BUILTIN, builtin(90.0, (1, 3.0, -2.0)), TO_ENCODED),
    "new_graph_between": GRAPH_ALL + packet(MATRIX, matrix()) + graph([], []) + packet(MATRIX, matrix(2.0)),
    "matrix_not_subscribed": GRAPH_ALL + packet(MATRIX, matrix(), UNKNOWN),
    "matrix_wrong_size": GRAPH_ALL + packet(MATRIX, matrix(), size=100),
    "table_cut_short": GRAPH_TABLE + packet(SMALL_X1, table_info((16, 16), 4, 4) + grid((16, 16), 4, 4)),
    "large_table_cut_short": packet(LARGE_X4, table_info((64, 64), 2, 2) + grid((64, 64), 2, 2)),
    "subscribed_nobody_waits": GRAPH_ALL + message(SUBSCRIBED, struct.pack("<IIB3x", 9, 4, 0) + FORWARD + b"\0\0"),
    "subscription_refused": message(SUBSCRIBED, struct.pack("<IIB3x", 9, 0, 1) + UNKNOWN + b"\0\0"),
    "unsubscribed": message(UNSUBSCRIBED, struct.pack("<IB3x", 4, 2)),
    "subscribed_short": message(SUBSCRIBED, b"\0" * 27),
    "graph_counts_lie": graph([], [], counts=(1000000000, 0)),
    "graph_short": message(GRAPH, b"\0\0\0"),
    "graph_unknown_space": graph([(node(77, 3), (1, 1))], [(edge(node(77, 3), node(0xFFFE, 5)), 12345)]),
    "request_from_daemon": message(GRAPH_REQUEST),
    "message_too_large": header(2 << 20, GRAPH),
    "unknown_packet": header(112, 0x123456789ABCDEF0) + b"\0" * 112,
    "short_header": header(88, packet_id(MATRIX))[:11],
}


# Every table type's packet, cut short: no seed holds a whole one.
CLIENT_STREAM.update({
    "table_%d_x%d_cut_short" % key: packet(name, table_info((32, 32), 3, 2) + grid((32, 32), 3, 2), TO_ENCODED)
    for key, name in TABLES.items()})


def record_input(kind, record, points=()):
    data = bytes([TYPE_INDEX[kind], len(points)])
    for x, y in points:
        data += struct.pack("<dd", x, y)
    return data + record


def split_tables(count, *tables):
    """A record of several tables as transform_records_fuzz splits it: equal parts, one a table."""
    part = max(len(t) for t in tables)
    return b"".join(t.ljust(part, b"\0") for t in tables[:count])


SMALL_GRID = table_info((16, 16), 5, 4, sizes=(65, 49, 41, 33)) + grid((16, 16), 5, 4)

TRANSFORM_RECORDS = {
    "matrix_identity": record_input("matrix", matrix(), [(0.3, 0.6)]),
    "matrix_normalised": record_input("matrix", matrix(0.0, -1.0, 1.0, 0.0, 1.0, 0.0, sizes=(0, 0, 0, 0))),
    "matrix_nan": record_input("matrix", matrix(NAN, 0.0, 0.0, 1.0, INF, -INF)),
    "matrix_huge": record_input("matrix", matrix(1e308, 1e308, -1e308, 1e308, 1e308, 0.0, (1, 0xFFFFFFFF, 1, 2))),
    "crop": record_input("crop", crop(10, 20, 640, 480, 1920, 1080)),
    "crop_zero": record_input("crop", crop(-32768, 32767, 0, 0, 0, 0)),
    "builtin_rotation": record_input("builtin", builtin(90.0)),
    "builtin_all_stages": record_input("builtin", builtin(
        12.5, (1, 3.0, -2.0), (1, 960.0, 540.0, 1100.0, 0.0, (0.05, -0.01, 0.0, 0.0, 0.0)),
        (1.0, 0.01, -0.01, 1.0, 5.0, -3.0, 1), direction=0)),
    "builtin_garbage": record_input("builtin", builtin(
        NAN, (1, INF, NAN), (1, NAN, 0.0, -1.0, INF, (INF, NAN, 1e30, -1e30, 0.0)),
        (0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1), sizes=(0, 0, 0, 0), direction=0)),
    "builtin_direction_byte": record_input("builtin", builtin(direction=2)),
    "table_small_x1": record_input("small_x1", SMALL_GRID, [(0.5, 0.5), (0.26, 0.33)]),
    "table_invalid_nodes": record_input(
        "small_x1", table_info((16, 16), 5, 4, sizes=(65, 49, 41, 33)) + grid((16, 16), 5, 4, invalid={(1, 1), (2, 2)})),
    "table_nan_nodes": record_input(
        "small_x1", table_info((16, 16), 3, 3, sizes=(33, 33, 33, 33)) + struct.pack("<18f", *([NAN, INF] * 9))),
    "table_count_wild": record_input("small_x1", table_info((16, 16), 0xFFFF, 0x10001, points=0xFFFFFFFF) + grid((16, 16), 2, 2)),
    "table_count_short": record_input("small_x1", table_info((16, 16), 4, 4, points=15) + grid((16, 16), 4, 4)),
    "table_cells_odd": record_input("small_x1", table_info((0, 3), 4, 4, first=(65535, 3)) + grid((16, 16), 4, 4)),
    "table_large_x1": record_input("large_x1", table_info((64, 64), 3, 3) + grid((64, 64), 3, 3)),
    "table_small_x2": record_input("small_x2", split_tables(2, SMALL_GRID, SMALL_GRID)),
    "table_small_x4": record_input("small_x4", split_tables(4, SMALL_GRID, SMALL_GRID, SMALL_GRID, SMALL_GRID)),
    "table_large_x2": record_input("large_x2", split_tables(2, SMALL_GRID, SMALL_GRID)),
    "table_large_x4": record_input("large_x4", split_tables(4, SMALL_GRID, SMALL_GRID, SMALL_GRID, SMALL_GRID)),
}


def subscribe(request, target, size=None):
    body = struct.pack("<I", request) + target + b"\0\0"
    return header(len(body) if size is None else size, SUBSCRIBE) + body


def unsubscribe(subscription):
    return message(UNSUBSCRIBE, struct.pack("<I", subscription))


PROTOCOL_REQUESTS = {
    "graph_request": message(GRAPH_REQUEST),
    "subscribe": subscribe(1, FORWARD),
    "subscribe_both_ways": subscribe(1, FORWARD) + subscribe(2, BACKWARD) + message(GRAPH_REQUEST),
    "subscribe_unsubscribe": subscribe(1, BACKWARD) + unsubscribe(2) + unsubscribe(3) + unsubscribe(0xFFFFFFFF),
    "subscribe_unserved_type": subscribe(3, TO_ENCODED),
    "unknown_edge_stale_graph": subscribe(4, UNKNOWN) + subscribe(5, FORWARD),
    "unknown_edge_current_graph": message(GRAPH_REQUEST) + subscribe(4, UNKNOWN),
    "graph_request_with_body": message(GRAPH_REQUEST, b"\1"),
    "subscribe_short": message(SUBSCRIBE, b"\0" * 3),
    "unsubscribe_long": message(UNSUBSCRIBE, b"\0" * 8),
    "answer_from_client": message(SUBSCRIBED, b"\0" * 28),
    "graph_from_client": message(GRAPH, struct.pack("<II", 0, 0)),
    "packet_from_client": packet(MATRIX, matrix()),
    "request_too_large": header(5000, SUBSCRIBE) + b"\0" * 64,
    "announced_not_sent": header(20, SUBSCRIBE) + b"\0" * 6,
    "unknown_type": header(0, 0x5658525000000007),
    "short_header": message(GRAPH_REQUEST)[:13],
    "many_subscriptions": b"".join(subscribe(i, FORWARD if i % 2 else BACKWARD) for i in range(64)),
}


def main():
    # A check that the hash is written out right: the matrix type's identifier is the same in every build.
    assert packet_id(MATRIX) == 0xCE8D29A83849FCB8, hex(packet_id(MATRIX))
    assert packet_id(SMALL_X1) == 0x90BE9EFD5BA06422, hex(packet_id(SMALL_X1))
    assert not math.isnan(struct.unpack("<d", matrix()[:8])[0])
    write("client_stream", CLIENT_STREAM)
    write("transform_records", TRANSFORM_RECORDS)
    write("protocol_requests", PROTOCOL_REQUESTS)


if __name__ == "__main__":
    main()
