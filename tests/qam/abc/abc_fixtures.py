#!/usr/bin/env python3
"""Writes small Alembic (Ogawa) scene archives for the import tests, laid out
bottom-up (children before the groups that list them), with what other
writers use and ours does not: indexed metadata, stated first and last
changed indexes and constant properties.

    abc_fixtures.py DIRECTORY

writes DIRECTORY/scene.abc: under the top object
  - "xform": an Xform (metadata by index) translating by (0,0,0), (1,2,3),
    (2,4,6) on time sampling 1 (24 fps, three samples), its ".ops" stored
    once as a constant property, its ".vals" with stated changed indexes;
    below it "cube", a PolyMesh cube of half-size 1 with clockwise faces;
  - "cam": a camera of focal length 35, apertures 3.6 x 2.4, near 0.05, far 0;
DIRECTORY/huge_count.abc, the same with a constant ".ops" announcing
2^32 - 1 samples, and DIRECTORY/broken_mesh.abc, the same with a PolyMesh
"broken" first under the top object, whose .faceCounts has extent 2 (no
reader can use it: the import refuses the file naming it), and in
DIRECTORY/meshes/ one archive per way a mesh can be unreadable, each a sound
cube "/cube" beside a PolyMesh "/rig/bad" (under an Xform "rig") that is
unreadable in that one way (see BAD_MESHES), and three_bad.abc with three
unreadable meshes under "rig"; subd_beside_mesh.abc (the cube and a
subdivision surface "/body" of the same faces) and subd_only.abc (the
surface alone); left_out.abc (the cube with a face set "/cube/top", beside a
curve "/hair", a NURBS patch "/patch", points "/dust" and an object "/thing"
of an unknown schema); changing_topology.abc (a mesh "/liquid" of one, then
two, then three triangles over three samples, beside "/wave", a triangle
whose faces stay while its points move); xform_v1.abc, xform_v2.abc and
xform_v3.abc (the cube under an Xform "holder" of that schema version
translating by (1, 2, 3); in the third also a cube under "wide", whose
".vals" is an array property, as the format's library writes a transform of
more channels than a scalar holds, translating by (4, 5, 6), and below
"holder" a cube under "world", which translates by (7, 8, 9) and does not
inherit its parent's transform);
cubes_and_curve.abc (20 cubes "/xform<i>/cube", each under its own Xform of
version 3, and a curve "/hair"); deep_<n>.abc for n of 255, 256 and 1000
(the cube under n Xforms nested in each other, "/level1/level2/...");
cycle.abc (an Xform "loop" whose one child's group is its own: damage);
deep_properties.abc (the cube with 257 compound properties nested in each
other under its ".geom"); instances.abc (instances of a cube and of a
transform over a cube, and two that cannot be placed: see instances_scene)
and instances_doubling.abc (instances of instances, doubling at each of
24 levels);
wedge.abc and mirrored_wedge.abc (a wedge whose tip points +x below a matrix
operation of scale x 1, and -1) and wedge_pointing_back.abc (the wedge
pointing -x by its own points, below the matrix of scale 1).
"""
import os
import struct
import sys

DATA = 1 << 63
BOOLEAN, UINT8, INT8, UINT16, INT16, UINT32, INT32, UINT64, INT64, FLOAT16, FLOAT32, FLOAT64, STRING = range(13)
POD_SIZE = [1, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8, 1]


class Builder:
    def __init__(self):
        self.b = bytearray(b"Ogawa\xff\x00\x01" + bytes(8))

    def align(self):
        self.b += bytes(-len(self.b) % 8)

    def data(self, payload):
        if not payload:
            return DATA
        self.align()
        off = len(self.b)
        self.b += struct.pack("<Q", len(payload)) + payload
        return off | DATA

    def group(self, children):
        if not children:
            return 0
        self.align()
        off = len(self.b)
        self.b += struct.pack("<Q%dQ" % len(children), len(children), *children)
        return off


def meta(pairs):
    return ";".join("%s=%s" % kv for kv in pairs).encode()


class Prop:
    """A scalar or array property: `samples` are the stored blocks (bytes);
    `count` the announced sample count; `changed` (first, last) stated, or
    "constant", or None for every sample stored."""

    def __init__(self, name, kind, pod, extent, samples, count=None, ts=0, changed=None, metadata=()):
        self.name, self.kind, self.pod, self.extent = name, kind, pod, extent
        self.samples, self.count = samples, len(samples) if count is None else count
        self.ts, self.changed, self.metadata = ts, changed, metadata

    def write(self, w):
        slots = []
        for s in self.samples:
            slots.append(w.data(bytes(16) + s))
            if self.kind == 2:
                slots.append(w.data(struct.pack("<Q", len(s) // (POD_SIZE[self.pod] * self.extent))))
        return w.group(slots)

    def header(self):
        info = self.kind | (2 << 2) | (self.pod << 4) | 0x100 | (self.extent << 12) | (0xFF << 20)
        fields = [self.count]
        if self.changed == "constant":
            info |= 1 << 11
        elif self.changed is not None:
            info |= 1 << 9
            fields += list(self.changed)
        fields.append(self.ts)
        m = meta(self.metadata)
        out = struct.pack("<I", info) + b"".join(struct.pack("<I", f) for f in fields)
        return out + struct.pack("<I", len(self.name)) + self.name.encode() + struct.pack("<I", len(m)) + m


class Compound:
    def __init__(self, name, props, metadata=()):
        self.name, self.props, self.metadata = name, props, metadata

    def write(self, w):
        slots = [p.write(w) for p in self.props]
        slots.append(w.data(b"".join(p.header() for p in self.props)))
        return w.group(slots)

    def header(self):
        m = meta(self.metadata)
        return (struct.pack("<I", 0xFF00008) + struct.pack("<I", len(self.name)) + self.name.encode() +
                struct.pack("<I", len(m)) + m)


class Obj:
    def __init__(self, name, props=(), children=(), metadata=(), meta_index=None):
        self.name, self.props, self.children = name, list(props), list(children)
        self.metadata, self.meta_index = metadata, meta_index

    def write(self, w):
        props = Compound("", self.props).write(w)
        kids = [c.write(w) for c in self.children]
        records = b""
        for c in self.children:
            records += struct.pack("<I", len(c.name)) + c.name.encode()
            if c.meta_index is not None:
                records += bytes([c.meta_index])
            else:
                m = meta(c.metadata)
                records += b"\xff" + struct.pack("<I", len(m)) + m
        return w.group([props] + kids + [w.data(records + bytes(32))])


def archive(top, time_samplings, indexed=()):
    w = Builder()
    version = w.data(struct.pack("<i", 0))
    library = w.data(struct.pack("<i", 10716))
    md = w.data(b"_ai_AlembicVersion=Alembic 1.7.16")
    ts = w.data(b"".join(struct.pack("<IdI", mx, tpc, len(t)) + struct.pack("<%dd" % len(t), *t)
                         for mx, tpc, t in time_samplings))
    im = w.data(b"".join(bytes([len(m)]) + m for m in (meta(x) for x in indexed)))
    top_group = top.write(w)
    root = w.group([version, library, top_group, md, ts, im])
    struct.pack_into("<Q", w.b, 8, root)
    return bytes(w.b)


def f32s(values):
    return struct.pack("<%df" % len(values), *values)


def i32s(values):
    return struct.pack("<%di" % len(values), *values)


def f64s(values):
    return struct.pack("<%dd" % len(values), *values)


POLYMESH = (("schema", "AbcGeom_PolyMesh_v1"), ("schemaBaseType", "AbcGeom_GeomBase_v1"),
            ("schemaObjTitle", "AbcGeom_PolyMesh_v1:.geom"))

# The cube's corners and its faces counter-clockwise seen from outside.
CUBE_POINTS = [(-1, -1, -1), (1, -1, -1), (1, 1, -1), (-1, 1, -1), (-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)]
CUBE_FACES_CCW = [(4, 5, 6, 7), (1, 0, 3, 2), (5, 1, 2, 6), (0, 4, 7, 3), (7, 6, 2, 3), (0, 1, 5, 4)]


SUBD = (("schema", "AbcGeom_SubD_v1"), ("schemaBaseType", "AbcGeom_GeomBase_v1"),
        ("schemaObjTitle", "AbcGeom_SubD_v1:.geom"))


def mesh(name, counts_extent=1, fault=None, schema=POLYMESH):
    """The cube as a PolyMesh (or, by `schema`, a subdivision surface over
    the same faces); `fault` makes it unreadable in one way."""
    faces = [tuple(reversed(f)) for f in CUBE_FACES_CCW]  # stored clockwise
    points = [c for p in CUBE_POINTS for c in p]
    indices = [i for f in faces for i in f]
    counts = Prop(".faceCounts", 2, INT32, counts_extent, [i32s([4] * 6)], changed="constant")
    face_indices = Prop(".faceIndices", 2, INT32, 1, [i32s(indices)])
    positions = Prop("P", 2, FLOAT32, 3, [f32s(points)], metadata=(("interpretation", "point"),))
    if fault == "index_past_positions":
        face_indices = Prop(".faceIndices", 2, INT32, 1, [i32s(indices[:-1] + [8])])
    elif fault == "fewer_indices_than_corners":
        face_indices = Prop(".faceIndices", 2, INT32, 1, [i32s(indices[:20])])
    elif fault == "int64_indices":
        face_indices = Prop(".faceIndices", 2, INT64, 1, [struct.pack("<%dq" % len(indices), *indices)])
    elif fault == "float16_positions":
        positions = Prop("P", 2, FLOAT16, 3, [struct.pack("<%de" % len(points), *points)])
    elif fault == "positions_of_two_values":
        positions = Prop("P", 2, FLOAT32, 2, [f32s(points[:16])])
    elif fault == "index_past_positions_in_the_second_sample":
        counts = Prop(".faceCounts", 2, INT32, counts_extent, [i32s([4] * 6)], count=2, changed="constant")
        face_indices = Prop(".faceIndices", 2, INT32, 1, [i32s(indices), i32s(indices[:-1] + [8])])
        positions = Prop("P", 2, FLOAT32, 3, [f32s(points), f32s(points)])
    elif fault == "more_position_samples":
        positions = Prop("P", 2, FLOAT32, 3, [f32s(points), f32s(points)])
    props = [counts, face_indices, positions]
    if fault == "no_positions":
        props = [counts, face_indices]
    geom = Compound(".geom", props, metadata=schema[:2])
    return Obj(name, [geom] if fault != "no_geometry" else [], metadata=schema)


def geometry(name, schema, children=()):
    """An object of another geometry schema, holding two points."""
    md = (("schema", schema), ("schemaBaseType", "AbcGeom_GeomBase_v1"), ("schemaObjTitle", schema + ":.geom"))
    geom = Compound(".geom", [Prop("P", 2, FLOAT32, 3, [f32s([0, 0, 0, 1, 0, 0])])], metadata=md[:2])
    return Obj(name, [geom], children=children, metadata=md)


def left_out_scene():
    """The cube with a face set below it, beside a curve, a NURBS patch,
    points and an object of a schema no reader knows."""
    cube = mesh("cube")
    faces = Compound(".faceset", [Prop(".faces", 2, INT32, 1, [i32s([0, 1])])],
                     metadata=(("schema", "AbcGeom_FaceSet_v1"),))
    cube.children.append(Obj("top", [faces], metadata=(("schema", "AbcGeom_FaceSet_v1"),)))
    top = Obj("", children=[cube, geometry("hair", "AbcGeom_Curve_v2"), geometry("patch", "AbcGeom_NuPatch_v2"),
                            geometry("dust", "AbcGeom_Points_v1"), geometry("thing", "AbcGeom_Mystery_v1")])
    return archive(top, [(1, 1.0, [0.0])])


def changing_topology_scene():
    """A PolyMesh "liquid" whose faces change with each of its three samples
    (24 fps): one triangle; two; a quad and a triangle. Points (x, y, 0),
    faces stored clockwise."""
    samples = [
        ([(0, 0), (1, 0), (0, 1)], [[0, 2, 1]]),
        ([(0, 0), (1, 0), (0, 1), (1, 1)], [[0, 2, 1], [1, 2, 3]]),
        ([(0, 0), (1, 0), (1, 1), (0, 1), (2, 0)], [[0, 3, 2, 1], [1, 2, 4]]),
    ]
    counts = Prop(".faceCounts", 2, INT32, 1, [i32s([len(f) for f in faces]) for _, faces in samples], ts=1)
    indices = Prop(".faceIndices", 2, INT32, 1, [i32s([i for f in faces for i in f]) for _, faces in samples], ts=1)
    points = Prop("P", 2, FLOAT32, 3, [f32s([c for x, y in pts for c in (x, y, 0)]) for pts, _ in samples], ts=1)
    geom = Compound(".geom", [counts, indices, points], metadata=POLYMESH[:2])
    # Beside it "wave": one triangle rising through the same samples, its
    # faces stored once.
    wave = Compound(".geom", [
        Prop(".faceCounts", 2, INT32, 1, [i32s([3])], count=3, ts=1, changed="constant"),
        Prop(".faceIndices", 2, INT32, 1, [i32s([0, 2, 1])], count=3, ts=1, changed="constant"),
        Prop("P", 2, FLOAT32, 3, [f32s([0, 0, z, 1, 0, z, 0, 1, z]) for z in (0, 1, 2)], ts=1),
    ], metadata=POLYMESH[:2])
    top = Obj("", children=[Obj("liquid", [geom], metadata=POLYMESH), Obj("wave", [wave], metadata=POLYMESH)])
    return archive(top, [(1, 1.0, [0.0]), (3, 1 / 24, [0.0])])


# Each way a PolyMesh can be unreadable: the name of its archive.
BAD_MESHES = ["index_past_positions", "index_past_positions_in_the_second_sample", "fewer_indices_than_corners", "int64_indices", "float16_positions",
              "positions_of_two_values", "more_position_samples", "no_positions", "no_geometry"]


def bad_mesh_scene(fault, more_faults=()):
    bad = [mesh("bad", fault=fault)] + [mesh("worse%d" % i, fault=f) for i, f in enumerate(more_faults)]
    top = Obj("", children=[mesh("cube"), Obj("rig", children=bad, metadata=(("schema", "AbcGeom_Xform_v1"),))])
    return archive(top, [(1, 1.0, [0.0])])


def scene(ops_count=3, broken=False):
    xform_vals = [f64s([0, 0, 0]), f64s([1, 2, 3]), f64s([2, 4, 6])]
    xform = Compound(".xform", [
        Prop(".ops", 1, UINT8, 1, [bytes([0x10])], count=ops_count, ts=1, changed="constant"),
        Prop(".vals", 1, FLOAT64, 3, xform_vals, ts=1, changed=(1, 2)),
    ])
    core = [0.0] * 16
    core[0], core[1], core[3], core[14], core[15] = 35, 3.6, 2.4, 0.05, 0
    cam_geom = Compound(".geom", [Prop(".core", 1, FLOAT64, 16, [f64s(core)])],
                        metadata=(("schema", "AbcGeom_Camera_v1"),))
    top = Obj("", children=([mesh("broken", counts_extent=2)] if broken else []) + [
        Obj("xform", [xform], [mesh("cube")], meta_index=1),
        Obj("cam", [cam_geom], metadata=(("schema", "AbcGeom_Camera_v1"),)),
    ])
    return archive(top, [(1, 1.0, [0.0]), (3, 1 / 24, [0.0])],
                   indexed=[(("schema", "AbcGeom_Xform_v1"), ("schemaObjTitle", "AbcGeom_Xform_v1:.xform"))])


XFORM_V = lambda v: (("schema", "AbcGeom_Xform_v%d" % v), ("schemaObjTitle", "AbcGeom_Xform_v%d:.xform" % v))


def translation(name, v, xyz, children, array_vals=False, inherits=True):
    """An Xform of schema version `v` translating by `xyz`."""
    vals = (Prop(".vals", 2, FLOAT64, 1, [f64s(xyz)]) if array_vals
            else Prop(".vals", 1, FLOAT64, 3, [f64s(xyz)]))
    props = [Prop(".ops", 1, UINT8, 1, [bytes([0x10])]), vals]
    if not inherits:
        props.append(Prop(".inherits", 1, BOOLEAN, 1, [bytes([0])]))
    xform = Compound(".xform", props, metadata=XFORM_V(v)[:1])
    return Obj(name, [xform], children, metadata=XFORM_V(v))


def xform_scene(v):
    kids = [translation("holder", v, [1, 2, 3], [mesh("cube")])]
    if v == 3:
        kids.append(translation("wide", v, [4, 5, 6], [mesh("cube")], array_vals=True))
        kids[0].children.append(translation("world", v, [7, 8, 9], [mesh("cube")], inherits=False))
    return archive(Obj("", children=kids), [(1, 1.0, [0.0])])


def cubes_and_curve_scene():
    kids = [translation("xform%d" % i, 3, [i, 0, 0], [mesh("cube")]) for i in range(20)]
    kids.append(geometry("hair", "AbcGeom_Curve_v2"))
    return archive(Obj("", children=kids), [(1, 1.0, [0.0])])


def instance(name, source):
    """An object that stands for the object at path `source`, as the
    format's library writes `addChildInstance`: metadata "isInstance=1" and a
    string property ".instanceSource" holding the path, each string stored
    with its terminating NUL."""
    return Obj(name, [Prop(".instanceSource", 1, STRING, 1, [source.encode() + b"\0"])],
               metadata=(("isInstance", "1"),))


def instances_scene():
    """A cube "/src" and its instance "/instHolder/srcCopy" (below an Xform
    translating by (5, 0, 0)); an Xform "/rig" translating by (0, 5, 0) over a
    cube, and its instance "/shifted/rigCopy" (below an Xform translating by
    (0, 0, 7)), which stands for the transform and the cube below it;
    "/viaInstance", an instance of "/shifted/rigCopy/cube", a path through an
    instance; instances that cannot be placed: "/instHolder/lost" of a path
    that leads nowhere, "/loop/back" of the Xform that holds it."""
    top = Obj("", children=[
        mesh("src"),
        translation("instHolder", 3, [5, 0, 0], [instance("srcCopy", "/src"), instance("lost", "/nothere")]),
        translation("rig", 3, [0, 5, 0], [mesh("cube")]),
        translation("shifted", 3, [0, 0, 7], [instance("rigCopy", "/rig")]),
        translation("loop", 3, [0, 0, 0], [instance("back", "/loop")]),
        instance("viaInstance", "/shifted/rigCopy/cube"),
    ])
    return archive(top, [(1, 1.0, [0.0])])


def instances_doubling_scene(levels=24):
    """A cube "/l0" and Xforms "/l1" ... each holding two instances of the
    one before: level k stands for 2^k cubes in a few bytes."""
    kids = [mesh("l0")]
    for k in range(1, levels + 1):
        kids.append(translation("l%d" % k, 3, [1, 0, 0], [instance("a", "/l%d" % (k - 1)),
                                                         instance("b", "/l%d" % (k - 1))]))
    return archive(Obj("", children=kids), [(1, 1.0, [0.0])])


def wedge(name, tip=1):
    """A PolyMesh wedge whose tip points +x (-x for `tip` -1): a triangle
    (-1, -1), (-1, 1), (1, 0) in the xy plane (x times `tip`) extruded from
    z = -0.25 to 0.25, faces stored clockwise seen from outside."""
    outline = [(-1, -1), (1, 0), (-1, 1)]  # counter-clockwise seen from +z
    if tip < 0:
        outline = [(-x, y) for x, y in reversed(outline)]
    points = [(x, y, z) for z in (-0.25, 0.25) for x, y in outline]
    ccw = [(3, 4, 5), (2, 1, 0)]  # top (+z), bottom (-z)
    for i in range(3):
        j = (i + 1) % 3
        ccw.append((i, j, j + 3, i + 3))
    faces = [tuple(reversed(f)) for f in ccw]
    geom = Compound(".geom", [
        Prop(".faceCounts", 2, INT32, 1, [i32s([len(f) for f in faces])]),
        Prop(".faceIndices", 2, INT32, 1, [i32s([i for f in faces for i in f])]),
        Prop("P", 2, FLOAT32, 3, [f32s([c for p in points for c in p])], metadata=(("interpretation", "point"),)),
    ], metadata=POLYMESH[:2])
    return Obj(name, [geom], metadata=POLYMESH)


def matrix_scene(scale_x, tip=1):
    """The wedge (its tip as `wedge` takes it) below an Xform of one matrix
    operation scaling x by `scale_x` (-1: a mirror)."""
    matrix = [scale_x, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
    xform = Compound(".xform", [Prop(".ops", 1, UINT8, 1, [bytes([0x30])]),
                                Prop(".vals", 1, FLOAT64, 16, [f64s(matrix)])], metadata=XFORM_V(3)[:1])
    return archive(Obj("", children=[Obj("holder", [xform], [wedge("wedge", tip)], metadata=XFORM_V(3))]),
                   [(1, 1.0, [0.0])])


def deep_scene(levels):
    node = mesh("cube")
    for i in range(levels, 0, -1):
        node = translation("level%d" % i, 3, [0, 0, 0], [node])
    return archive(Obj("", children=[node]), [(1, 1.0, [0.0])])


class Loop(Obj):
    """An object whose one child, named like it, is the object itself."""

    def write(self, w):
        props = Compound("", []).write(w)
        m = meta(self.metadata)
        record = struct.pack("<I", len(self.name)) + self.name.encode() + b"\xff" + struct.pack("<I", len(m)) + m
        headers = w.data(record + bytes(32))
        off = w.group([props, 0, headers])
        struct.pack_into("<Q", w.b, off + 16, off)
        return off


def main(argv):
    # The deep archives are written by recursion over their levels.
    sys.setrecursionlimit(20000)
    out = argv[1] if len(argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "scene.abc"), "wb") as f:
        f.write(scene())
    # The same scene whose constant ".ops" announces 2^32 - 1 samples.
    with open(os.path.join(out, "huge_count.abc"), "wb") as f:
        f.write(scene(0xFFFFFFFF))
    with open(os.path.join(out, "broken_mesh.abc"), "wb") as f:
        f.write(scene(broken=True))
    os.makedirs(os.path.join(out, "meshes"), exist_ok=True)
    for fault in BAD_MESHES:
        with open(os.path.join(out, "meshes", fault + ".abc"), "wb") as f:
            f.write(bad_mesh_scene(fault))
    # A subdivision surface beside a polygon mesh, and alone.
    with open(os.path.join(out, "subd_beside_mesh.abc"), "wb") as f:
        f.write(archive(Obj("", children=[mesh("cube"), mesh("body", schema=SUBD)]), [(1, 1.0, [0.0])]))
    with open(os.path.join(out, "subd_only.abc"), "wb") as f:
        f.write(archive(Obj("", children=[mesh("body", schema=SUBD)]), [(1, 1.0, [0.0])]))
    with open(os.path.join(out, "left_out.abc"), "wb") as f:
        f.write(left_out_scene())
    with open(os.path.join(out, "changing_topology.abc"), "wb") as f:
        f.write(changing_topology_scene())
    for v in (1, 2, 3):
        with open(os.path.join(out, "xform_v%d.abc" % v), "wb") as f:
            f.write(xform_scene(v))
    with open(os.path.join(out, "cubes_and_curve.abc"), "wb") as f:
        f.write(cubes_and_curve_scene())
    for levels in (255, 256, 1000):
        with open(os.path.join(out, "deep_%d.abc" % levels), "wb") as f:
            f.write(deep_scene(levels))
    cube = mesh("cube")
    nested = Compound("level257", [])
    for i in range(256, 0, -1):
        nested = Compound("level%d" % i, [nested])
    cube.props[0].props.append(nested)
    with open(os.path.join(out, "deep_properties.abc"), "wb") as f:
        f.write(archive(Obj("", children=[cube]), [(1, 1.0, [0.0])]))
    with open(os.path.join(out, "cycle.abc"), "wb") as f:
        f.write(archive(Obj("", children=[Loop("loop", metadata=XFORM_V(3))]), [(1, 1.0, [0.0])]))
    with open(os.path.join(out, "instances.abc"), "wb") as f:
        f.write(instances_scene())
    with open(os.path.join(out, "instances_doubling.abc"), "wb") as f:
        f.write(instances_doubling_scene())
    for name, scale_x, tip in (("wedge.abc", 1, 1), ("mirrored_wedge.abc", -1, 1), ("wedge_pointing_back.abc", 1, -1)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(matrix_scene(scale_x, tip))
    # Three unreadable meshes: the first is named, the others counted.
    with open(os.path.join(out, "meshes", "three_bad.abc"), "wb") as f:
        f.write(bad_mesh_scene("no_positions", ("int64_indices", "no_geometry")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
