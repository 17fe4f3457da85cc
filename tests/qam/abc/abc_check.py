#!/usr/bin/env python3
"""Structural check of an Ogawa (Alembic) archive, independent of the C++ reader.

    abc_check.py FILE [--points]

Checks the header (magic, completion byte 0xFF, version bytes 0 1), a root
group of six children of the right kinds, archive version 0 and a library
version of at least 9999, the time samplings, and walks the whole object and
property tree: every reference lies inside the file, every sample index below
a property's announced count has its data block (with its 16-byte digest and,
for arrays, a dimensions block agreeing with the data length), and no count
exceeds its time sampling's maximum. With --points, every "AbcGeom_Points_v1"
object must carry the points-schema properties with their types.

Prints one summary line ("ok objects=.. properties=.. points=.. samples=..")
and exits 0, or prints the first fault and exits 1.
"""
import struct
import sys

DATA = 1 << 63
POD_SIZE = [1, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8]
POD_NAMES = ["Boolean", "Uint8", "Int8", "Uint16", "Int16", "Uint32", "Int32", "Uint64", "Int64",
             "Float16", "Float32", "Float64", "String", "Wstring"]


class Fault(Exception):
    pass


class Archive:
    def __init__(self, data):
        self.b = data
        self.objects = 0
        self.properties = 0
        self.points = []  # (object name, {property name: (type, pod, extent, count, ts)})
        self.samples = {}  # property path -> count
        self.time_samplings = []
        self.indexed = [{}]

    def u64(self, off):
        if off + 8 > len(self.b):
            raise Fault("read past the end at %d" % off)
        return struct.unpack_from("<Q", self.b, off)[0]

    def group(self, ref):
        if ref & DATA:
            raise Fault("data block %#x where a group belongs" % ref)
        if ref == 0:
            return []
        n = self.u64(ref)
        if ref + 8 + 8 * n > len(self.b):
            raise Fault("group at %d with %d children runs past the end" % (ref, n))
        return list(struct.unpack_from("<%dQ" % n, self.b, ref + 8))

    def block(self, ref):
        if ref and not ref & DATA:
            raise Fault("group %#x where a data block belongs" % ref)
        off = ref & ~DATA
        if off == 0:
            return b""
        if off % 8:
            raise Fault("data block at %d is not 8-byte aligned" % off)
        size = self.u64(off)
        if off + 8 + size > len(self.b):
            raise Fault("data block at %d of %d bytes runs past the end" % (off, size))
        return self.b[off + 8: off + 8 + size]


def metadata(text):
    out = {}
    for piece in text.split(";") if text else []:
        key, _, value = piece.partition("=")
        out.setdefault(key, value)
    return out


def property_headers(a, block):
    props, pos = [], 0
    while pos < len(block):
        info = struct.unpack_from("<I", block, pos)[0]
        pos += 4
        hint = (info >> 2) & 3
        width = {0: 1, 1: 2, 2: 4}.get(hint, 0)

        def sized():
            nonlocal pos
            if width == 0:
                return 0
            if pos + width > len(block):
                raise Fault("property header runs past its block")
            v = int.from_bytes(block[pos:pos + width], "little")
            pos += width
            return v

        kind = info & 3
        p = {"type": ["compound", "scalar", "array", "array"][kind]}
        if kind:
            p["pod"] = (info >> 4) & 0xF
            if p["pod"] >= 14:
                raise Fault("unknown pod %d" % p["pod"])
            p["extent"] = (info >> 12) & 0xFF
            p["count"] = sized()
            if info & (1 << 9):
                p["first"], p["last"] = sized(), sized()
            elif info & (1 << 11):
                p["first"] = p["last"] = 0
            else:
                p["first"], p["last"] = 1, (p["count"] - 1) & 0xFFFFFFFF
            p["ts"] = sized() if info & (1 << 8) else 0
        n = sized()
        p["name"] = block[pos:pos + n].decode("utf-8", "replace")
        if pos + n > len(block):
            raise Fault("property name runs past its block")
        pos += n
        index = (info >> 20) & 0xFF
        if index == 255:
            m = sized()
            if pos + m > len(block):
                raise Fault("property metadata runs past its block")
            p["meta"] = metadata(block[pos:pos + m].decode("utf-8", "replace"))
            pos += m
        else:
            if index >= len(a.indexed):
                raise Fault("metadata index %d past the table" % index)
            p["meta"] = a.indexed[index]
        props.append(p)
    return props


def stored_position(p, w):
    f, l = p["first"], p["last"]
    if w < f or (f == 0 and l == 0):
        return 0
    return w - f + 1 if w < l else l - f + 1


def check_samples(a, path, p, children):
    n = p["count"]
    if p["ts"] >= len(a.time_samplings):
        raise Fault("%s: time sampling %d does not exist" % (path, p["ts"]))
    if p["ts"] > 0 and n > a.time_samplings[p["ts"]][0]:
        raise Fault("%s: %d samples but its time sampling holds at most %d" % (path, n, a.time_samplings[p["ts"]][0]))
    a.samples[path] = n
    for w in range(n):
        b = stored_position(p, w)
        slot = 2 * b if p["type"] == "array" else b
        if slot >= len(children) or children[slot] == 0 or not children[slot] & DATA:
            raise Fault("%s: sample %d has no data block" % (path, w))
        data = a.block(children[slot])
        if children[slot] != DATA and len(data) < 16:
            raise Fault("%s: sample %d is shorter than its digest" % (path, w))
        if p["type"] == "array":
            dims = a.block(children[slot + 1]) if slot + 1 < len(children) else b""
            size = POD_SIZE[p["pod"]] * p["extent"] if p["pod"] < 12 else 0
            if size and dims:
                count = struct.unpack_from("<Q", dims, 0)[0]
                if count * size != max(len(data) - 16, 0):
                    raise Fault("%s: sample %d holds %d bytes for %d elements" % (path, w, len(data) - 16, count))


def compound(a, children, path, out):
    if not children or not children[-1] & DATA:
        return
    props = property_headers(a, a.block(children[-1]))
    if len(props) > len(children) - 1:
        raise Fault("%s: %d properties but %d groups" % (path, len(props), len(children) - 1))
    for i, p in enumerate(props):
        a.properties += 1
        sub = path + "/" + p["name"]
        out[p["name"]] = p
        g = a.group(children[i])
        if p["type"] == "compound":
            p["children"] = {}
            compound(a, g, sub, p["children"])
        else:
            check_samples(a, sub, p, g)


def obj(a, children, path, depth):
    if depth > 256:
        raise Fault("objects nest too deep")
    a.objects += 1
    props = {}
    if children and not children[0] & DATA:
        compound(a, a.group(children[0]), path, props)
    headers = []
    if children and children[-1] & DATA:
        block = a.block(children[-1])
        block = block[:-32] if len(block) >= 32 else b""
        pos = 0
        while pos < len(block):
            n = struct.unpack_from("<I", block, pos)[0]
            name = block[pos + 4: pos + 4 + n].decode("utf-8", "replace")
            pos += 4 + n
            index = block[pos]
            pos += 1
            if index == 255:
                m = struct.unpack_from("<I", block, pos)[0]
                meta = metadata(block[pos + 4: pos + 4 + m].decode("utf-8", "replace"))
                pos += 4 + m
            else:
                meta = a.indexed[index]
            headers.append((name, meta))
        if pos != len(block):
            raise Fault("%s: object headers overrun their block" % path)
    if len(headers) + 2 > len(children) and headers:
        raise Fault("%s: %d children but %d slots" % (path, len(headers), len(children)))
    for i, (name, meta) in enumerate(headers):
        child = a.group(children[i + 1])
        sub_props = obj(a, child, path + "/" + name, depth + 1)
        if meta.get("schema") == "AbcGeom_Points_v1":
            a.points.append((name, sub_props))
    return props


POINTS = {".selfBnds": ("scalar", 11, 6), ".pointIds": ("array", 7, 1), "P": ("array", 10, 3),
          ".velocities": ("array", 10, 3)}
ATTRIBUTES = {"texture": 3, "density": 1, "age": 1, "size": 1}


def check_points(a):
    for name, props in a.points:
        geom = props.get(".geom")
        if not geom or geom["type"] != "compound":
            raise Fault("points object %s has no .geom" % name)
        g = geom["children"]
        counts = set()
        for pname, (kind, pod, extent) in POINTS.items():
            p = g.get(pname)
            if not p or (p["type"], p["pod"], p["extent"]) != (kind, pod, extent):
                raise Fault("%s: %s is not a %s of %s x %d" % (name, pname, kind, POD_NAMES[pod], extent))
            counts.add((p["count"], p["ts"]))
        arb = g.get(".arbGeomParams")
        if not arb or arb["type"] != "compound":
            raise Fault("%s: .arbGeomParams missing" % name)
        for aname, p in arb["children"].items():
            if aname not in ATTRIBUTES or p["type"] != "array" or p["pod"] != 10 or p["extent"] != ATTRIBUTES[aname]:
                raise Fault("%s: attribute %s has the wrong type" % (name, aname))
            counts.add((p["count"], p["ts"]))
        if len(counts) != 1:
            raise Fault("%s: properties disagree on sample count or time sampling: %s" % (name, sorted(counts)))


def check(data, points):
    a = Archive(data)
    if len(data) < 16 or data[:5] != b"Ogawa":
        raise Fault("not an Ogawa archive")
    if data[5] != 0xFF:
        raise Fault("completion byte is %#x" % data[5])
    if data[6:8] != b"\x00\x01":
        raise Fault("version bytes are %s" % data[6:8].hex())
    root = a.group(a.u64(8))
    if len(root) != 6:
        raise Fault("root group has %d children" % len(root))
    kinds = [bool(c & DATA) for c in root]
    if kinds != [True, True, False, True, True, True]:
        raise Fault("root children have the wrong kinds")
    version = a.block(root[0])
    if len(version) != 4 or struct.unpack("<i", version)[0] != 0:
        raise Fault("archive version is not 0")
    library = a.block(root[1])
    if len(library) != 4 or struct.unpack("<i", library)[0] < 9999:
        raise Fault("library version below 9999")
    ts = a.block(root[4])
    pos = 0
    while pos < len(ts):
        mx, tpc, n = struct.unpack_from("<IdI", ts, pos)
        a.time_samplings.append((mx, tpc, struct.unpack_from("<%dd" % n, ts, pos + 16)))
        pos += 16 + 8 * n
    im = a.block(root[5])
    pos = 0
    while pos < len(im):
        a.indexed.append(metadata(im[pos + 1: pos + 1 + im[pos]].decode("utf-8", "replace")))
        pos += 1 + im[pos]
    obj(a, a.group(root[2]), "", 0)
    if points:
        if not a.points:
            raise Fault("no points object")
        check_points(a)
    return a


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        a = check(data, "--points" in argv)
    except (Fault, struct.error, IndexError) as e:
        print("fault: %s" % e)
        return 1
    samples = sorted(set(a.samples.values()))
    print("ok objects=%d properties=%d points=%d samples=%s time_samplings=%s" % (
        a.objects, a.properties, len(a.points), ",".join(map(str, samples)),
        ",".join(str(t[0]) for t in a.time_samplings)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
