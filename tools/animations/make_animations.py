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

# Phase 2: an egg shakes, cracks open (its top lifts and tilts) and a chick peeks out.
op = 120
abre_layers = [
    layer(1, "tapa", [group("tapa", [ellipse(110, 90, (0, 0)), fill(EGG), stroke(SHELL, 4)])], op,
          kpos([(0, (150, 120, 0)), (40, (150, 120, 0)), (70, (175, 60, 0)), (100, (175, 60, 0)), (120, (150, 120, 0))]),
          r=kf1([(0, 0), (40, 0), (70, 35), (100, 35), (120, 0)])),
    layer(2, "pollito", [group("pollito", [ellipse(70, 70), fill(YELLOW)]),
                         group("ojo", [ellipse(10, 10, (12, -8)), fill(DARK)]),
                         group("pico", [rect(16, 8, 3, (30, 4)), fill(ORANGE)])], op,
          kpos([(0, (150, 190, 0)), (40, (150, 190, 0)), (70, (150, 140, 0)), (100, (150, 140, 0)), (120, (150, 190, 0))]),
          o=kf1([(0, 0), (42, 0), (55, 100), (100, 100), (115, 0), (120, 0)]),
          s=kfn([(0, (40, 40, 100)), (40, (40, 40, 100)), (70, (100, 100, 100)), (100, (100, 100, 100)), (120, (40, 40, 100))], 3)),
    layer(3, "base", [group("base", [rect(130, 100, 40, (0, 0)), fill(EGG), stroke(SHELL, 4)])], op,
          (150, 200), r=kf1([(0, 0), (8, -8), (16, 8), (24, -8), (32, 8), (40, 0), (120, 0)])),
]
json.dump(doc("abriendo_huevo", op, abre_layers), open("assets/animations/abriendo_huevo.json", "w"), separators=(",", ":"))
