#!/usr/bin/env python3
"""Writes the seed inputs of driver_records_fuzz and device_identification_fuzz into
corpus/driver_records/ and corpus/device_identification/: a few devices as the tests set them
up and one of each way their records go wrong. Run it again after changing it; the layouts are
the ones the targets' readers take (see DriverRecordsFuzz.cpp and DeviceIdentificationFuzz.cpp)."""
import struct

from seed_corpus import write


# --- driver_records -----------------------------------------------------------------------------

WORDS = ["trfm_dewarp", "multiview", "stitching_transform", "blend", "horizon_straightening", "trfm_rotate",
         "stitching_rotation", "sensor", "vip1_vca", "mask", "yuv", "dest_overlay", "encoded", "scenario",
         "ANONYMOUS_0", "PASS_THROUGH_sensor_yuv"]

(STEPS, STEP_COUNT, TRANSFORM, SET_BYTES, SET_SIZE, SET_TYPE, MOVE, REMOVE, AREA, STITCH, CHANNELS, REFUSE,
 FAIL_MMAP, START, SUBSCRIBE, UNSUBSCRIBE, NOTIFY, UPDATE_COUNT, REWRITE, STOP, FAIL_OPEN) = range(21)
MATRIX, TABLE, MULTIVIEW, NO_TRANSFORM = range(4)
# Request order of SimDriver::CameraRequest.
OPEN, CLOSE, REGISTER, STEPS_REQUEST, UPDATE_LIST, UPDATED, UNREGISTER, AREA_REQUEST, STITCH_REQUEST = range(9)
EBUSY, ENOENT, EIO, EINVAL = range(4)
ALL = 0xFFFF


def text(value, words=WORDS):
    """As InputReader::Text reads it: a word of the target's list in one byte, any other text after its length."""
    if value in words:
        return bytes([0xF0 + words.index(value)])
    data = value.encode()
    assert len(data) < 0xF0
    return bytes([len(data)]) + data


def raw(data):
    return bytes([0]) + struct.pack("<H", len(data)) + data


def fixed(value):
    return int(round(value * 65536)) & 0xFFFFFFFF


def matrices(values, declared=None):
    body = b"".join(struct.pack("<6I", *(fixed(v) for v in m)) for m in values)
    return bytes([1, len(values) if declared is None else declared, len(values)]) + body


def tables(grids, declared=None, fill=0, slack=0, scale=0, offset=0, seed=1):
    """grids: (widthLog2, heightLog2, columns, rows, entryOffset or None); entries back to back."""
    descriptors = b""
    at = 0
    for width_log2, height_log2, columns, rows, entry_offset in grids:
        if entry_offset is None:
            entry_offset = at & 0xFFFFFFFF
        descriptors += struct.pack("<6I", width_log2, height_log2, columns, rows, 0, entry_offset)
        at = max(at, entry_offset + 8 * columns * rows)
    descriptors = descriptors.ljust(96, b"\0")
    count = len(grids) if declared is None else declared
    return bytes([2, count]) + descriptors + struct.pack("<BhbhI", fill, slack, scale, offset, seed)


def transform(step, kind, contents, channel=0, transform_channel=0, size=None):
    return (bytes([TRANSFORM, channel & 0xFF]) + text(step) + bytes([transform_channel & 0xFF, kind]) +
            bytes([0 if size is None else 1]) + struct.pack("<I", size or 0) + contents)


def steps(*rows):
    return bytes([STEPS, len(rows)]) + b"".join(text(a) + text(b) + text(c) for a, b, c in rows)


def area(capture=(1920, 1080), stitched_height=720, output=(1280, 720)):
    return bytes([AREA]) + struct.pack("<iiIii", capture[0], capture[1], stitched_height, output[0], output[1])


def stitch(sensors, widths=(0, 0, 0, 0), count=None):
    record = bytearray(136)
    struct.pack_into("<I", record, 0, len(sensors) if count is None else count)
    for i, (w, h) in enumerate(sensors[:4]):
        struct.pack_into("<II", record, 8 + 20 * i, w, h)
    for i, w in enumerate(widths):
        struct.pack_into("<I", record, 88 + 12 * i, w)
    return bytes([STITCH, 136]) + bytes(record)


def channels(*entries):
    """entries: (id or None, enabled, type index, [(w, h), ...])"""
    out = bytes([CHANNELS, len(entries)])
    for ident, enabled, kind, resolutions in entries:
        flags = (1 if ident is not None else 0) | (2 if enabled else 0) | (kind << 2)
        out += bytes([flags]) + struct.pack("<I", ident or 0) + bytes([len(resolutions)])
        out += b"".join(struct.pack("<HH", w, h) for w, h in resolutions)
    return out


def notify(*entries, copies=1):
    out = bytes([NOTIFY, len(entries)])
    for transform_channel, channel, names in entries:
        out += struct.pack("<II", transform_channel, channel) + text(names)
    return out + bytes([copies - 1])


def refuse(request, error, count=1):
    return bytes([REFUSE, request, error, count])


def subscribe(mask=ALL):
    return bytes([SUBSCRIBE]) + struct.pack("<H", mask)


def unsubscribe(mask=ALL):
    return bytes([UNSUBSCRIBE]) + struct.pack("<H", mask)


def pick(index):
    return bytes([index])


IDENTITY = [1, 0, 0, 1, 0, 0]
ROTATE = steps(("trfm_rotate", "sensor", "yuv"))
ROTATE_DATA = transform("trfm_rotate", MATRIX, matrices([IDENTITY]))

DRIVER_SEEDS = {
    "rotate_updates": area() + ROTATE + ROTATE_DATA + bytes([START]) + subscribe() +
    bytes([SET_BYTES]) + pick(0) + matrices([[0, -1, 1, 0, 0, 0]]) + notify((0, 0, "trfm_rotate")) +
    notify((0, 0, "multiview")) + bytes([SET_TYPE]) + pick(0) + bytes([NO_TRANSFORM]) +
    notify((0, 0, "trfm_rotate")) + subscribe() + unsubscribe(),
    "rotate_scenario_change": area() + ROTATE + ROTATE_DATA + bytes([START]) + subscribe() +
    steps(("trfm_rotate", "sensor", "yuv, mask")) + notify((0, 0, "trfm_rotate, scenario")) + subscribe(),
    "blend_two_sensors": area() + stitch([(640, 480), (800, 600)], (1000, 1100, 0, 0)) +
    steps(("stitching_transform", "sensor", "vip1_vca"), ("blend", "vip1_vca", "yuv")) +
    transform("stitching_transform", TABLE, tables([(4, 4, 5, 5, None), (4, 4, 5, 5, None)])) +
    transform("blend", MATRIX, matrices([[0.5, 0, 0, 1, 0, 0], [0.5, 0, 0, 1, 640, 0]])) +
    bytes([START]) + subscribe() + notify((0, 0, "blend"), (0, 0, "stitching_transform")),
    "stitching_tables": area(stitched_height=900) + stitch([(640, 480), (800, 600)], (1000, 1100, 1200, 1300)) +
    steps(("stitching_transform", "sensor", "yuv")) +
    transform("stitching_transform", TABLE, tables([(4, 4, 5, 5, None), (4, 4, 5, 5, None)], scale=4, offset=3)) +
    subscribe() + notify((0, 0, "stitching_transform")),
    "stitch_count_above_room": area() + stitch([(640, 480), (1, 1), (2, 2), (3, 3)], (1000, 1, 2, 3), count=9) +
    steps(("stitching_transform", "sensor", "yuv")) +
    transform("stitching_transform", TABLE, tables([(4, 4, 5, 5, None)], declared=9)) + subscribe(),
    "horizon_large_table": area() + steps(("horizon_straightening", "sensor", "yuv")) +
    transform("horizon_straightening", TABLE, tables([(4, 4, 121, 69, None)])) + subscribe() +
    notify((0, 0, "horizon_straightening")),
    "dewarp_channels": area() + channels((2, True, 1, [(640, 480), (1920, 1080)]), (3, True, 1, [(1280, 720)]),
                                         (1, False, 0, [])) +
    steps(("trfm_dewarp", "sensor", "yuv"), ("multiview", "", "")) +
    transform("trfm_dewarp", TABLE, tables([(4, 4, 17, 10, None)]), transform_channel=1) +
    transform("trfm_dewarp", TABLE, tables([(5, 5, 9, 6, None)]), transform_channel=2) +
    transform("multiview", MULTIVIEW, raw(bytes(33)), channel=1) + subscribe() +
    notify((1, 0, "trfm_dewarp"), (2, 0, "trfm_dewarp, multiview")),
    "waiting_step_then_ready": area() + steps(("horizon_straightening", "sensor", "yuv")) +
    transform("horizon_straightening", MATRIX, matrices([IDENTITY])) + bytes([START]) +
    bytes([SET_TYPE]) + pick(0) + bytes([TABLE]) + bytes([SET_BYTES]) + pick(0) + tables([(4, 4, 9, 9, None)]) +
    notify((0, 0, "horizon_straightening")) + subscribe(),
    "table_rewritten_while_read": area() + steps(("trfm_dewarp", "sensor", "yuv")) +
    channels((2, True, 1, [(1280, 720)])) +
    transform("trfm_dewarp", TABLE, tables([(4, 4, 9, 6, None)]), transform_channel=1) + bytes([START]) +
    bytes([REWRITE]) + pick(0) + tables([(4, 4, 65539, 65538, None)], fill=2) + tables([(4, 4, 9, 6, None)]) +
    subscribe() + bytes([REWRITE]) + pick(0) + tables([(4, 4, 3, 2, None)], fill=1, seed=77) +
    tables([(4, 4, 12, 12, None)]) + notify((1, 0, "trfm_dewarp")),
    "matrix_rewritten_while_read": area() + ROTATE + ROTATE_DATA + bytes([START]) +
    bytes([REWRITE]) + pick(0) + matrices([], declared=200) + matrices([IDENTITY]) + subscribe() +
    bytes([REWRITE]) + pick(0) + matrices([IDENTITY] * 3) + raw(b"\x01") + notify((0, 0, "trfm_rotate")),
    "grown_shrunk_moved": area() + ROTATE + ROTATE_DATA + subscribe() +
    bytes([SET_SIZE]) + pick(0) + struct.pack("<I", 2) + notify((0, 0, "trfm_rotate")) +
    bytes([SET_SIZE]) + pick(0) + struct.pack("<I", 1 << 20) + notify((0, 0, "trfm_rotate")) +
    bytes([MOVE]) + pick(0) + notify((0, 0, "trfm_rotate")) +
    bytes([REMOVE]) + pick(0) + notify((0, 0, "trfm_rotate")),
    "matrix_count_beyond_data": area() + ROTATE + transform("trfm_rotate", MATRIX, matrices([IDENTITY], declared=5)) +
    bytes([START]) + bytes([SET_BYTES]) + pick(0) + raw(bytes([3, 0, 0, 0]) + bytes(30)) + subscribe(),
    "table_descriptors_out_of_range": area() + steps(("trfm_dewarp", "sensor", "yuv")) +
    channels((2, True, 1, [(1280, 720)])) +
    transform("trfm_dewarp", TABLE, tables([(16, 4, 5, 5, None), (4, 4, 1, 5, None), (4, 4, 5, 5, 0xFFFFFFF8),
                                            (4, 4, 400, 400, None)], slack=-40), transform_channel=1) +
    subscribe(),
    "short_and_sized_records": area() + ROTATE +
    transform("trfm_rotate", MATRIX, raw(bytes([1, 0, 0])), size=4096) + subscribe() +
    bytes([SET_BYTES]) + pick(0) + raw(b"") + notify((0, 0, "trfm_rotate")),
    "refusals_and_busy_driver": area() + ROTATE + ROTATE_DATA + refuse(REGISTER, EBUSY, 3) + bytes([START]) +
    refuse(REGISTER, EBUSY, 1) + subscribe() + refuse(UPDATED, EIO) + notify((0, 0, "trfm_rotate")) +
    refuse(UPDATE_LIST, EIO) + notify((0, 0, "trfm_rotate")) + bytes([FAIL_MMAP, 2]) +
    bytes([MOVE]) + pick(0) + notify((0, 0, "trfm_rotate")) + refuse(UNREGISTER, EIO) + unsubscribe(),
    "config_refusals": area(capture=(-1, 1080)) + ROTATE + ROTATE_DATA + refuse(STITCH_REQUEST, ENOENT, 0xFF) +
    bytes([START, STOP]) + area() + refuse(STITCH_REQUEST, EIO, 0xFF) + refuse(AREA_REQUEST, EIO, 1) +
    bytes([START]) + subscribe(),
    "steps_odd": area() + bytes([STEPS, 12]) + (text("trfm_rotate") + text("") + text("")) * 12 +
    bytes([STEP_COUNT]) + struct.pack("<i", -3) + bytes([START, STOP]) + bytes([STEP_COUNT]) +
    struct.pack("<i", 1 << 30) + steps(("x" * 64, "sensor" * 11, ", , "), ("PASS_THROUGH_", "", "yuv")) +
    bytes([START]),
    "update_list_parts": area() + ROTATE + ROTATE_DATA + subscribe() +
    notify((0, 0, "trfm_rotate"), (0, 0, ", , trfm_rotate"), (0xFFFFFFFF, 0x1FF, "z" * 64), copies=30) +
    bytes([UPDATE_COUNT, 1]) + struct.pack("<i", 20) + notify((0, 0, "trfm_rotate")) +
    bytes([UPDATE_COUNT, 1]) + struct.pack("<i", -1) + notify((0, 0, "trfm_rotate")) +
    bytes([UPDATE_COUNT, 1]) + struct.pack("<i", 999) + notify((0, 0, "trfm_rotate")),
    "open_fails_then_restart": ROTATE + ROTATE_DATA + bytes([FAIL_OPEN, 1, START]) + subscribe() + notify() +
    bytes([STOP]) + area() + bytes([START]) + subscribe(),
}


# --- device_identification ----------------------------------------------------------------------

ID_WORDS = ["Source", "Sink", "/com/ovrin/Optics0", "/com/ovrin/Optics1", "/com/ovrin/Optics", "/com/ovrin/Optics10",
            "/com/ovrin", "com.ovrin.Video1.Channel", "Type", "com.ovrin.Optics2.Unit",
            "org.freedesktop.DBus.Error.Failed", "org.freedesktop.DBus.Error.UnknownMethod",
            "org.freedesktop.DBus.Error.InvalidArgs", "org.freedesktop.DBus.Error.UnknownObject",
            "org.freedesktop.DBus.Error.NoReply", ""]
OPTICS, VIDEO, STITCHING, STITCHING_EXTRA, NO_CHANNEL_LIBRARY = 1, 2, 4, 8, 0x80
MISSING, REGULAR, DIRECTORY, UNREADABLE = range(4)
ERROR, EXPECTED, ANY_TYPE, EMPTY, WITH_EXTRA, NEAR_MISS = range(6)
TWICE = 0x80
# Codes of the basic types the reply builder takes, by type character.
BASIC = {c: i for i, c in enumerate("ybnqiuxtdsogh")}
VARIANT_TYPE, ARRAY_TYPE = 13, 10  # code % 16 >= 10; code % 4 selects v (1) or a (2 is a struct, 0 an array)
HUGE = 0xFF


def id_text(value):
    return text(value, ID_WORDS)


def device(names=OPTICS | VIDEO, markers=(MISSING,) * 4, channels=((1, True),)):
    out = bytes([names, sum(m << (2 * i) for i, m in enumerate(markers)), len(channels)])
    for ident, enabled in channels:
        out += bytes([(1 if ident is not None else 0) | (2 if enabled else 0)]) + struct.pack("<I", ident or 0)
    return out


def objects(*paths, count=None, interfaces=0):
    """The expected a{oa{sa{sv}}}: each path with `interfaces` interfaces of one string property."""
    out = bytes([EXPECTED, len(paths) if count is None else count])
    for path in paths:
        out += id_text(path) + bytes([interfaces])
        for _ in range(interfaces):
            out += id_text("com.ovrin.Optics2.Unit") + bytes([1]) + id_text("Name") + bytes([0, BASIC["s"]]) + \
                id_text("unit")
    return out


def channel_type(text, shape=EXPECTED):
    return bytes([shape]) + id_text(text)


def error(name="org.freedesktop.DBus.Error.Failed", message="no", shape=ERROR):
    return bytes([shape]) + id_text(name) + id_text(message)


ONE_UNIT = objects("/com/ovrin/Optics0", interfaces=1)

ID_SEEDS = {
    "single_optic": device() + ONE_UNIT + channel_type("Source"),
    "two_optical_units": device(channels=()) +
    objects("/com/ovrin/Optics0", "/com/ovrin/Optics1", "/com/ovrin/Optics10", "/com/ovrin/Optics"),
    "two_source_channels": device(channels=((1, True), (2, True), (3, False), (None, True))) + ONE_UNIT +
    channel_type("Source") + channel_type("Source"),
    "stitching_name": device(names=OPTICS | VIDEO | STITCHING) + ONE_UNIT + channel_type("Sink"),
    "longer_name_is_no_stitching": device(names=OPTICS | VIDEO | STITCHING_EXTRA) + ONE_UNIT + channel_type("Source"),
    "no_services": device(names=0, channels=((1, True), (2, True))),
    "error_replies": device(channels=((1, True), (7, True))) + error("org.freedesktop.DBus.Error.UnknownMethod") +
    error("com.ovrin.Error.Busy", "busy") + error(shape=ERROR | TWICE),
    "empty_replies": device() + bytes([EMPTY, EMPTY]),
    "replies_twice": device() + bytes([EXPECTED | TWICE, 1]) + id_text("/com/ovrin/Optics0") + bytes([0]) +
    channel_type("Source", EXPECTED | TWICE),
    "near_misses": device(channels=((1, True), (2, True), (3, True))) +
    bytes([NEAR_MISS, 0, 2]) + id_text("/com/ovrin/Optics0") + bytes([1]) + id_text("x") + bytes([0]) +
    bytes([NEAR_MISS, 0]) + id_text("Source") + bytes([NEAR_MISS, 1, 0, BASIC["s"]]) + id_text("Source") +
    bytes([NEAR_MISS, 6, 2]) + id_text("Source") + id_text("Source"),
    "wrong_types": device(channels=((1, True), (2, True))) +
    bytes([ANY_TYPE, BASIC["u"]]) + struct.pack("<I", 5) + bytes([ANY_TYPE, VARIANT_TYPE, 0, BASIC["i"]]) +
    struct.pack("<I", 7) + bytes([ANY_TYPE, BASIC["h"]]),
    "expected_then_extra": device() + bytes([WITH_EXTRA, 1]) + id_text("/com/ovrin/Optics0") + bytes([0]) +
    bytes([BASIC["s"]]) + id_text("more") + bytes([WITH_EXTRA]) + id_text("Source") + bytes([BASIC["o"]]) +
    id_text("/com/ovrin/Optics1"),
    "huge_object_list": device() + bytes([EXPECTED, HUGE]) +
    b"".join(id_text("/com/ovrin/Optics%d" % i) + bytes([0]) for i in range(8)) + channel_type("Source"),
    "huge_string_array": device() + ONE_UNIT + bytes([NEAR_MISS, 6, HUGE]) + id_text("Source") * 4,
    "deep_variants": device() + ONE_UNIT + bytes([ANY_TYPE, VARIANT_TYPE]) + bytes([1]) * 24 + bytes([BASIC["s"]]) +
    id_text("Source"),
    "nested_arrays": device() + bytes([ANY_TYPE]) + bytes([ARRAY_TYPE + 16 * k for k in range(6)]) +
    bytes([BASIC["y"]]) + bytes([2]) * 12 + channel_type("Source"),
    "markers": device(names=0, markers=(REGULAR, DIRECTORY, MISSING, REGULAR), channels=()),
    "unreadable_marker": device(markers=(MISSING, UNREADABLE, MISSING, MISSING)) + ONE_UNIT + channel_type("Source"),
    "channel_library_fails": device(names=OPTICS | VIDEO | NO_CHANNEL_LIBRARY) + ONE_UNIT + channel_type("Source"),
}


def main():
    write("driver_records", DRIVER_SEEDS)
    write("device_identification", ID_SEEDS)


if __name__ == "__main__":
    main()
