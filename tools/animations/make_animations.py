#!/usr/bin/env python3
# Writes the incubator's two animations, assets/animations/incubadora.json and abriendo_huevo.json,
# in the keyframe form that Qt 6.4's Lottie player animates (every keyframe with "s" and "e",
# the last one "t" alone). Run from the repository's root: python3 tools/animations/make_animations.py
import json

def kf1(frames):
    """Scalar keyframes (old form: every keyframe has s and e, the last only t)."""
    out = []
    for (t, v), (t2, v2) in zip(frames, frames[1:]):
        out.append({"t": t, "s": [v], "e": [v2], "i": {"x": [0.5], "y": [1]}, "o": {"x": [0.5], "y": [0]}})
    out.append({"t": frames[-1][0]})
    return {"a": 1, "k": out}

def kfn(frames, n):
    out = []
    for (t, v), (t2, v2) in zip(frames, frames[1:]):
        e = {"t": t, "s": list(v), "e": list(v2), "i": {"x": [0.5] * n, "y": [1] * n}, "o": {"x": [0.5] * n, "y": [0] * n}}
        out.append(e)
    out.append({"t": frames[-1][0]})
    return {"a": 1, "k": out}

def kpos(frames):
    out = []
    for (t, v), (t2, v2) in zip(frames, frames[1:]):
        out.append({"t": t, "s": list(v), "e": list(v2), "i": {"x": 0.5, "y": 1}, "o": {"x": 0.5, "y": 0},
                    "to": [0, 0, 0], "ti": [0, 0, 0]})
    out.append({"t": frames[-1][0]})
    return {"a": 1, "k": out}

def static(v):
    return {"a": 0, "k": v}

def tr(p=(0, 0), s=(100, 100), r=0, o=100):
    return {"ty": "tr", "p": static(list(p)), "a": static([0, 0]), "s": static(list(s)), "r": static(r), "o": static(o),
            "sk": static(0), "sa": static(0), "nm": "tr"}

def fill(rgb, o=100):
    return {"ty": "fl", "c": static(list(rgb) + [1]), "o": static(o), "r": 1, "nm": "fill"}

def stroke(rgb, w):
    return {"ty": "st", "c": static(list(rgb) + [1]), "o": static(100), "w": static(w), "lc": 2, "lj": 2, "nm": "stroke"}

def ellipse(w, h, p=(0, 0)):
    return {"ty": "el", "d": 1, "s": static([w, h]), "p": static(list(p)), "nm": "el"}

def rect(w, h, r, p=(0, 0)):
    return {"ty": "rc", "d": 1, "s": static([w, h]), "p": static(list(p)), "r": static(r), "nm": "rc"}

def group(name, items):
    return {"ty": "gr", "nm": name, "it": items + [tr()]}

def layer(ind, name, shapes, op, p, r=None, s=None, o=None, anchor=(0, 0)):
    ks = {"o": o or static(100), "r": r or static(0), "p": p if isinstance(p, dict) else static(list(p) + [0]),
          "a": static(list(anchor) + [0]), "s": s or static([100, 100, 100])}
    return {"ddd": 0, "ind": ind, "ty": 4, "nm": name, "sr": 1, "ks": ks, "ao": 0, "shapes": shapes,
            "ip": 0, "op": op, "st": 0, "bm": 0}

def doc(name, op, layers):
    return {"v": "5.5.2", "fr": 30, "ip": 0, "op": op, "w": 300, "h": 300, "nm": name, "ddd": 0, "assets": [],
            "layers": layers}

EGG = (1.0, 0.93, 0.78)
SHELL = (0.55, 0.42, 0.25)
ORANGE = (1.0, 0.6, 0.1)
YELLOW = (1.0, 0.92, 0.23)
DARK = (0.12, 0.12, 0.12)

# Phase 1: an incubator with a pulsing lamp and three eggs rocking on its tray.
op = 90
inc_layers = [
    # lamp glow (pulses)
    layer(1, "luz", [group("luz", [ellipse(70, 70), fill(YELLOW)])], op, (150, 62),
          o=kf1([(0, 25), (45, 90), (90, 25)]), s=kfn([(0, (80, 80, 100)), (45, (120, 120, 100)), (90, (80, 80, 100))], 3)),
]
for i, x in enumerate((95, 150, 205)):
    phase = i * 15
    inc_layers.append(layer(2 + i, "huevo%d" % i,
                            [group("huevo", [ellipse(46, 60), fill(EGG), stroke(SHELL, 3)])], op,
                            kpos([(0, (x, 178 - (6 if i == 1 else 0), 0)), (45, (x, 166, 0)), (90, (x, 178 - (6 if i == 1 else 0), 0))]),
                            r=kf1([(0, -12 + phase / 3), (22, 12), (45, -12), (67, 12), (90, -12 + phase / 3)])))
inc_layers.append(layer(5, "incubadora", [
    group("tapa", [rect(230, 40, 16, (0, -95)), fill(ORANGE)]),
    group("cuerpo", [rect(230, 170, 20), fill(DARK), stroke(ORANGE, 6)]),
    group("bandeja", [rect(200, 14, 6, (0, 55)), fill(ORANGE)]),
], op, (150, 170)))
json.dump(doc("incubadora", op, inc_layers), open("assets/animations/incubadora.json", "w"), separators=(",", ":"))

# Phase 2: an egg hatching. The whole egg shakes, a zigzag crack runs across it, the top of the
# shell lifts and tips over on its right edge, and a chick rises out of the lower half and sinks
# back as the shell closes for the next loop.
def path(vertices, ins=None, outs=None, closed=True):
    n = len(vertices)
    ins = ins or [(0, 0)] * n
    outs = outs or [(0, 0)] * n
    return {"ty": "sh", "nm": "path", "ks": static({"v": [list(v) for v in vertices], "i": [list(t) for t in ins],
                                                   "o": [list(t) for t in outs], "c": closed})}

def set_tangent(table, at, value):
    table[at] = value
    return table

EGG_X, EGG_Y = 150, 170
# The crack from the left edge of the egg to its right edge, left to right.
ZIG = [(-64, -8), (-46, -24), (-28, -6), (-10, -26), (8, -6), (26, -26), (44, -8), (64, -12)]
# The lower half: down the left side, round the bottom, up the right side, back along the crack.
low_v = [ZIG[0], (0, 78), ZIG[-1]] + ZIG[-2:0:-1]
low_i = [(0, 0)] * len(low_v)
low_o = [(0, 0)] * len(low_v)
low_o[0] = (0, 48)
low_i[1], low_o[1] = (-42, 0), (42, 0)
low_i[2] = (2, 48)
# The top: along the crack, up the right side to the tip, down the left side.
top_v = ZIG + [(0, -98)]
top_i = [(0, 0)] * len(top_v)
top_o = [(0, 0)] * len(top_v)
top_o[-2] = (-4, -52)
top_i[-1], top_o[-1] = (38, 0), (-38, 0)
top_i[0] = (-4, -52)
HINGE = ZIG[-1]

op = 120
shake = [(0, 0), (4, -5), (8, 5), (12, -5), (16, 5), (20, -4), (24, 4), (28, -3), (32, 0), (120, 0)]
def shaken(dx=0, dy=0, lift=None):
    """Position keyframes of a piece of the shell: the shake, then (for the top) its lift."""
    frames = [(t, (EGG_X + dx + x, EGG_Y + dy, 0)) for t, x in shake if t <= 32]
    if lift:
        frames += lift
    else:
        frames.append((120, (EGG_X + dx, EGG_Y + dy, 0)))
    return kpos(frames)

lid_x, lid_y = EGG_X + HINGE[0], EGG_Y + HINGE[1]
abre_layers = [
    # The egg still whole: over the two halves until the crack has formed.
    layer(0, "entero", [group("entero", [path([(0, -98), (65, 0), (0, 78), (-65, 0)],
                                              [(-38, 0), (0, -52), (42, 0), (0, 48)],
                                              [(38, 0), (0, 48), (-42, 0), (0, -52)]),
                                         fill(EGG), stroke(SHELL, 4)])], op, shaken(),
          o=kf1([(0, 100), (20, 99), (28, 0), (120, 0)])),
    # The crack, drawn over the whole egg while it forms; the open shell's edges take over.
    layer(1, "grieta", [group("grieta", [path(ZIG, closed=False), stroke(SHELL, 4)])], op, shaken(),
          o=kf1([(0, 0), (18, 1), (30, 100), (40, 99), (42, 0), (120, 0)])),
    # The top of the shell: lifts and tips over its right edge, then comes back to close it.
    layer(2, "tapa", [group("tapa", [path(top_v, top_i, top_o), fill(EGG), stroke(SHELL, 4)])], op,
          shaken(HINGE[0], HINGE[1], [(40, (lid_x, lid_y, 0)), (58, (lid_x + 26, lid_y - 58, 0)),
                                      (100, (lid_x + 26, lid_y - 58, 0)), (114, (lid_x, lid_y, 0)), (120, (lid_x, lid_y, 0))]),
          r=kf1([(0, 0), (40, 0.5), (58, 62), (100, 61), (114, 0), (120, 0)]), anchor=HINGE),
    # The lower half in front of the chick.
    layer(3, "base", [group("base", [path(low_v, low_i, low_o), fill(EGG), stroke(SHELL, 4)])], op, shaken()),
    # The chick: rises out of the shell, bobs there, sinks back.
    layer(4, "pollito", [
        group("ojo2", [ellipse(9, 11, (15, -12)), fill(DARK)]),
        group("ojo1", [ellipse(9, 11, (-15, -12)), fill(DARK)]),
        group("pico", [path([(-9, 2), (9, 2), (0, 14)]), fill(ORANGE)]),
        group("ala", [ellipse(22, 30, (-34, 24)), fill((0.98, 0.8, 0.1))]),
        group("pluma", [ellipse(10, 20, (0, -46)), fill(YELLOW)]),
        group("cuerpo", [ellipse(86, 84), fill(YELLOW)]),
    ], op,
          kfn([(0, (EGG_X, EGG_Y + 41, 0)), (44, (EGG_X, EGG_Y + 40, 0)), (60, (EGG_X, EGG_Y - 44, 0)),
               (70, (EGG_X, EGG_Y - 36, 0)), (80, (EGG_X, EGG_Y - 44, 0)), (90, (EGG_X, EGG_Y - 36, 0)),
               (98, (EGG_X, EGG_Y - 42, 0)), (112, (EGG_X, EGG_Y + 40, 0)), (120, (EGG_X, EGG_Y + 41, 0))], 3),
          o=kf1([(0, 0), (42, 1), (46, 100), (110, 99), (114, 0), (120, 0)])),
    # A warm glow behind the egg once it opens.
    layer(5, "brillo", [group("brillo", [ellipse(230, 230), fill(YELLOW)])], op, (EGG_X, EGG_Y - 20),
          o=kf1([(0, 0), (44, 1), (62, 22), (98, 21), (112, 0), (120, 0)]),
          s=kfn([(0, (69, 69, 100)), (44, (70, 70, 100)), (62, (100, 100, 100)), (98, (99, 99, 100)), (120, (70, 70, 100))], 3)),
]
json.dump(doc("abriendo_huevo", op, abre_layers), open("assets/animations/abriendo_huevo.json", "w"), separators=(",", ":"))
