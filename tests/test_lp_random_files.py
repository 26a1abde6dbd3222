"""load_lp on random LP files, against results pinned from an earlier reader.

Each case is a file drawn from a seeded generator that uses the syntax the
reader accepts (senses, labels, signs written apart from or against numbers,
bracketed quadratic parts, constants, continuation lines, comments, CRLF,
every relation, bound lines of every shape, several sections, rows whose
terms cancel), and for some seeds a mutation of it that the reader refuses
somewhere (a character dropped or doubled, a number out of range, a bound
that fixes a variable, an undeclared variable). What the load gives (the
names in their order; the objective's terms in iteration order with exact
coefficients; each constraint's label, weight, penalty terms in order and
verdict at a few points; the model's whole polynomial), or the error it
raises with what it writes to standard error, is reduced to a digest and
compared with the digest pinned in lp_random_files.json.

    python tests/test_lp_random_files.py      # rewrites the pinned digests
"""

import hashlib
import json
import os
import random
import sys

import pytest

import tessary
from cpu_time import interrupted_inside
from tessary import InequalityFormulation

PINNED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lp_random_files.json")
SEEDS = range(120)

NAMES = ["x", "y1", "z_2", "a.b", "w[3]", "v(1,2)", "u#", "t'", "Q", "q", "r<s>", "k=1", "m_long_name_7"]
OBJECTIVE_WORDS = ["minimize", "Minimize", "MINIMUM", "min", "maximize", "Max", "maximum"]
SUBJECT_TO = ["subject to", "Subject To", "such that", "s.t.", "st.", "st", "ST"]
BINARY_WORDS = ["binary", "Binaries", "bin", "BINARY"]
RELATIONS = ["=", "<=", ">=", "<", ">"]


class Writer:
    def __init__(self, rng):
        self.rng = rng
        self.small = False  # coefficients of rows that most right sides fit

    def number(self):
        r = self.rng
        if self.small:
            return r.choice(["1", "2", ".5", "1.", "1e0", "2E+0", "0.25", "3", "0"])
        return r.choice([
            str(r.randint(0, 9)), str(r.randint(1, 40)), f"{r.uniform(0, 10):.3f}",
            f".{r.randint(1, 99)}", f"{r.randint(1, 9)}.", f"{r.randint(1, 9)}e-{r.randint(1, 3)}",
            f"{r.randint(1, 9)}E+{r.randint(0, 2)}", f"{r.uniform(0, 5):.17g}", "0.1", "1e0",
        ])

    def gap(self):
        """Blanks between tokens, now and then a line break or a comment."""
        r = self.rng.random()
        if r < 0.75:
            return " "
        if r < 0.85:
            return "\t "
        if r < 0.95:
            return "\n   "
        return " \\ a comment\n "

    def separator(self, sign):
        """A sign between terms; against the number when one follows."""
        return self.gap() + sign + self.gap()

    def linear(self, names):
        coefficient = self.number() + self.gap() if self.rng.random() < 0.7 else ""
        return coefficient + self.rng.choice(names)

    def quadratic(self, names):
        r = self.rng
        a, b = r.choice(names), r.choice(names)
        coefficient = self.number() + self.gap() if r.random() < 0.7 else ""
        if r.random() < 0.3:
            power = r.choice([" ^ 2", "^2", " ^2", "^ 2"])
            return coefficient + a + power
        return coefficient + a + self.gap() + "*" + self.gap() + b

    def terms(self, names, count, quad):
        """count terms joined by signs (the first one unsigned); a sign
        before a number now and then written against it."""
        r = self.rng
        out = []
        for k in range(count):
            term = self.quadratic(names) if quad else self.linear(names)
            if k:
                glued = term[0] in "0123456789." and r.random() < 0.5
                out.append(self.gap() + r.choice("+-") + ("" if glued else self.gap()))
            out.append(term)
        return "".join(out)

    def polynomial(self, names, objective):
        r = self.rng
        parts = []
        for k in range(r.randint(1, 4)):
            kind = r.random()
            if kind < 0.5 or k == 0 and not objective and kind < 0.7:
                parts.append(self.terms(names, r.randint(1, 5), quad=False))
            elif kind < 0.85:
                inner = self.terms(names, r.randint(1, 4), quad=True)
                if r.random() < 0.3:
                    inner = r.choice("+-") + self.gap() + inner
                close = r.choice(["]/2", "] / 2", "]/ 2"]) if objective else "]"
                parts.append("[ " + inner + self.gap() + close)
            elif objective:
                parts.append(self.number())
            else:
                parts.append(self.terms(names, 1, quad=False))
        text = parts[0]
        if r.random() < 0.3:
            glued = text[0] in "0123456789." and r.random() < 0.5
            text = r.choice("+-") + ("" if glued else self.gap()) + text
        for part in parts[1:]:
            sign = r.choice("+-")
            glued = part[0] in "0123456789." and r.random() < 0.5
            text += self.gap() + sign + ("" if glued else self.gap()) + part
        return text

    def cancelling_row(self, names):
        name = self.rng.choice(names)
        return f"{name} - {name}" if self.rng.random() < 0.5 else f"0 {name}"

    def constraint(self, names, k):
        r = self.rng
        label = r.choice(["", f"c{k}: ", f"row_{k} : ", f"c{k}:\n  "])
        self.small = r.random() < 0.8
        left = self.cancelling_row(names) if r.random() < 0.1 else self.polynomial(names, False)
        self.small = False
        relation = r.choice(RELATIONS + ["<=", ">="])
        bound = r.choice(["", "", "", "-", "+", "- ", "+ "]) + r.choice(["0", "0", "0", "0.", "1", ".5"])
        return label + left + self.gap() + relation + self.gap() + bound

    def bound(self, name):
        r = self.rng
        return r.choice([
            f"{name} <= 1", f"{name} >= 0", f"0 <= {name} <= 1", f"1 >= {name}", f"-1 <= {name}",
            f"{name} < 2", f"{name} >= -0", f"- 3 <= {name} <= +1.5", f"{name} > -.5",
        ])


def random_lp(seed):
    rng = random.Random(seed)
    w = Writer(rng)
    names = rng.sample(NAMES, rng.randint(2, len(NAMES)))
    lines = []
    if rng.random() < 0.3:
        lines.append("\\ generated file")
    lines.append(rng.choice(OBJECTIVE_WORDS))
    label = rng.choice(["", "obj: ", "obj : ", " cost:\n "])
    if rng.random() < 0.08:
        lines.append(" obj: ")
    else:
        lines.append(" " + label + w.polynomial(names, True))
    lines.append(rng.choice(SUBJECT_TO))
    for k in range(rng.randint(0, 6)):
        lines.append(" " + w.constraint(names, k))
        if rng.random() < 0.1:
            lines.append("")
    if rng.random() < 0.5:
        lines.append("bounds")
        for name in rng.sample(names, rng.randint(0, len(names))):
            lines.append(" " + w.bound(name))
    if rng.random() < 0.3:
        lines.append(rng.choice(["general", "generals", "semi-continuous", "semis"]))
    declared = list(names)
    rng.shuffle(declared)
    split = rng.randint(0, len(declared))
    for chunk in (declared[:split], declared[split:]):
        lines.append(rng.choice(BINARY_WORDS))
        if chunk:
            lines.append(" " + (rng.choice([" ", "\n "])).join(chunk))
    lines.append("end")
    text = "\n".join(lines) + "\n"
    if rng.random() < 0.15:
        text = text.replace("\n", "\r\n")
    return text


def mutate(text, seed):
    """A variant the reader refuses somewhere (or, by chance, still reads)."""
    rng = random.Random(seed * 7919 + 1)
    kind = rng.randrange(5)
    if kind == 0:
        at = rng.randrange(len(text))
        return text[:at] + text[at + 1:]
    if kind == 1:
        at = rng.randrange(len(text))
        return text[:at] + text[at] + text[at:]
    if kind == 2:
        digits = [i for i, ch in enumerate(text) if ch.isdigit()]
        if not digits:
            return text
        at = rng.choice(digits)
        return text[:at] + "9e999" + text[at + 1:]
    if kind == 3:
        at = text.lower().find("\nbin")
        return text[:at] + "\nbounds\n " + rng.choice(NAMES) + " = 1" + text[at:]
    lines = text.split("\n")
    last = max(i for i, line in enumerate(lines) if line.startswith(" ") and i > 2)
    lines[last] = lines[last].rsplit(" ", 1)[0]
    return "\n".join(lines)


# Files where the reader has to go back on what it has read.
SET_CASES = {
    # A section keyword followed by a form feed starts a row that fails.
    "keyword-row": "min\n 0\nst\nbinary\f\nend\n",
    "keyword-row-named": "min\n x\nst\n c: x >= 0\ngenerals\v\nbin\nx\nend\n",
    "keyword-as-label": "min\n x\nst\n binary: x + y >= 1\nbin\nx y\nend\n",
    # A number against a name: a bound written name first.
    "bound-name-like-number": "min\n x\nst\nbounds\n .5x <= 1\n -1 <= x\nbin\nx .5x\nend\n",
    "square-after-product-try": "min\n [ 2 x ^ 2 + 3 x * y - y^2 ]/2 + 1.5 z\nst\n [ z ^2 ] - x <= 0\nbin\nx y z\nend\n",
    "coefficient-then-name": "min\n 2 .5x + .5x\nst\nbin\n.5x\nend\n",
    "number-then-parse-error": "min\n x\nst\n 1e999 x <= 1\n x >=\nbin\nx\nend\n",
    "builder-then-bound-error": "min\n x\nst\n x <= -1\nbounds\n x = 0\nbin\nx\nend\n",
    "bound-then-undeclared": "min\n x + y\nst\nbounds\n 1e999 <= x\nbin\nx\nend\n",
    "objective-number-then-builder": "min\n 1e999 x\nst\n x >= 2\nbin\nx\nend\n",
    "exponent-signs": "max\n 1e-1 x - 2E+1 y + [ 1.e-0 x * y ]/2 - 1e+0\nst\n 2e-0 x >= -1e+0\nbin\nx y\nend\n",
    "cancel-to-nothing": "min\n x - x + [ x * y - y * x ]/2\nst\n c: x - x = 0\n 0 y <= 1\nbin\nx y\nend\n",
}


def large_lp(terms=40_000, n=400):
    """An objective of many terms with repeats, one long row, lines that wrap."""
    rng = random.Random(5)
    parts = []
    for k in range(terms):
        a, b = rng.randrange(n), rng.randrange(n)
        sign = "-" if rng.random() < 0.5 else "+"
        parts.append(f"{sign} {rng.uniform(0, 9):.6g} x{a} * x{b}" + ("\n" if k % 8 == 7 else " "))
    linear = " ".join(f"+ {rng.randint(1, 3)} x{i}" for i in range(n))
    row = " + ".join(f"x{i}" for i in rng.sample(range(n), 150))
    return (f"max\n obj: {linear[2:]} + [ {''.join(parts)[2:]} ]/2 - 7\nst\n long: {row} <= 20\n"
            f"bin\n{' '.join(f'x{i}' for i in range(n))}\nend\n")


def cases():
    yield from SET_CASES.items()
    yield "large", large_lp()
    for seed in SEEDS:
        yield f"{seed}", random_lp(seed)
        if seed % 3 == 0:
            yield f"{seed}-mutated", mutate(random_lp(seed), seed)


def exact(p):
    return [[list(k), float(c).hex()] for k, c in p.asdict().items()]


def outcome(path, formulation, capture):
    """What loading gives, in a form that compares exactly."""
    try:
        model, names = tessary.load_lp(path, formulation)
    except Exception as e:  # every failure is part of the outcome
        err = capture()
        return ["error", type(e).__name__, str(e).replace(path, "{path}"), err.replace(path, "{path}")]
    rng = random.Random(len(names))
    points = [{i: rng.randint(0, 1) for i in names.values()} for _ in range(4)]
    rows = []
    for c, w in model.input_constraints:
        try:
            penalty = exact(c.penalty)
        except RuntimeError as e:  # one with ancillary variables keeps its penalty
            penalty = str(e)
        rows.append([c.label, float(w).hex(), penalty, [c.is_satisfied(p) for p in points]])
    return ["model", list(names.items()), exact(model.input_poly), rows,
            exact(model.logical_model_poly), capture()]


FORMULATIONS = [InequalityFormulation.Default, InequalityFormulation.InverseLinear,
                InequalityFormulation.Binary]


def digest(name, text, directory, capture):
    path = os.path.join(directory, "case.lp")
    with open(path, "w", newline="") as f:
        f.write(text)
    formulation = FORMULATIONS[sum(map(ord, name)) % len(FORMULATIONS)]
    result = outcome(path, formulation, capture)
    return hashlib.sha256(json.dumps(result).encode()).hexdigest(), result


def test_random_files_load_as_pinned(tmp_path, capfd):
    with open(PINNED) as f:
        pinned = json.load(f)
    capture = lambda: capfd.readouterr().err  # noqa: E731
    capture()
    mismatched = []
    for name, text in cases():
        got, result = digest(name, text, str(tmp_path), capture)
        if got != pinned[name]:
            mismatched.append((name, text, result))
    assert not mismatched, mismatched[:3]


def test_generator_reaches_every_kind_of_outcome(tmp_path, capfd):
    # Guards the pinned cases against a generator that drifts into files that
    # all fail the same way or all load.
    capture = lambda: capfd.readouterr().err  # noqa: E731
    outcomes = [digest(name, text, str(tmp_path), capture)[1] for name, text in cases()]
    texts = [r[2] if r[0] == "error" else "model" for r in outcomes]
    for kind in ["model", "parse error", "number out of range", "bound leaves",
                 "Cannot treat not-binary", "expected range"]:
        assert any(kind in t for t in texts), kind
    assert texts.count("model") > len(texts) // 2


def long_file(tail):
    """About 6 MB of rows before `tail`, so that the reader has long passed
    the start of the file when it meets the tail."""
    rows = "".join(f" r{k}: x{k % 50} + x{(k + 1) % 50} + 2 x{(k + 7) % 50} <= 4\n"
                   for k in range(150_000))
    return "min\n x0 + [ x1 * x2 ]/2\nst\n" + rows + tail + "bin\n" + " ".join(
        f"x{i}" for i in range(50)) + "\nend\n"


@pytest.mark.parametrize("tail,error,echo", [
    ("", None, ""),
    (" last: 1e999 x3 >= 0\n", "{path}:150004:8: number out of range: 1e999", ""),
    (" last: x3 >= 0 x4\n", "{path}:150004:16: parse error", " last: x3 >= 0 x4\n" + " " * 15 + "^\n"),
])
def test_errors_deep_in_a_long_file(tmp_path, capfd, tail, error, echo):
    # Far from the start, positions, the echoed line and the names of the
    # first rows are still read right.
    path = str(tmp_path / "long.lp")
    with open(path, "w") as f:
        f.write(long_file(tail))
    if error is None:
        model, names = tessary.load_lp(path)
        first_seen = [0, 1, 2] + [v for k in range(50) for v in (k, (k + 1) % 50, (k + 7) % 50)]
        assert names == {f"x{v}": i for i, v in enumerate(dict.fromkeys(first_seen))}
        assert len(model.input_constraints) == 150_000
        assert model.input_constraints[-1][0].label == "r149999"
        return
    with pytest.raises(RuntimeError) as info:
        tessary.load_lp(path)
    assert str(info.value) == error.format(path=path)
    if echo:
        assert capfd.readouterr().err == error.format(path=path) + "\n" + echo


def test_tokens_longer_than_a_read_of_the_file(tmp_path, capfd):
    # The file is read as the parse goes, a few hundred KiB at a time: a
    # comment, a run of blanks, a number and a name that each span several
    # reads are read whole, and an error behind them is placed right.
    name = "n" * 700_000
    text = ("\\ " + "c" * (1 << 20) + "\nmin\n obj: " + "0" * 600_000 + "3 " + name + " +"
            + " \n" * 400_000 + " x\nst\n c1: x + y >= 1\nbin\n " + name + " x y\nend\n")
    path = str(tmp_path / "long_tokens.lp")
    with open(path, "w") as f:
        f.write(text)
    model, names = tessary.load_lp(path)
    assert names == {name: 0, "x": 1, "y": 2}
    assert model.input_poly.asdict() == {(0,): 3.0, (1,): 1.0}
    with open(path, "w") as f:
        f.write("min\n x +" + " " * 700_000 + "y z\nst\n c1: x >= 1\nbin\n x y z\nend\n")
    with pytest.raises(RuntimeError, match=r":2:700007: parse error$"):
        tessary.load_lp(path)
    # The echo is the window of the line around its column.
    assert capfd.readouterr().err.endswith("\n" + " " * 157 + "y z\n" + " " * 159 + "^\n")


def test_row_longer_than_the_bytes_held(tmp_path):
    # The reader gives back the pages of a long row's start before the row
    # ends: its label and the names it brings in are read all the same.
    path = tmp_path / "long_row.lp"
    terms = " + ".join(f"x{i % 1000}" for i in range(600_000))
    path.write_text(f"min\n obj: x0\nst\n first: {terms} >= 1\nbin\n "
                    + " ".join(f"x{i}" for i in range(1000)) + "\nend\n")
    model, names = tessary.load_lp(str(path))
    assert names == {f"x{i}": i for i in range(1000)}
    assert [c.label for c, _ in model.input_constraints] == ["first"]


def test_ctrl_c_stops_a_long_load(tmp_path):
    # A million terms take a good part of a second to read; Ctrl-C (here
    # SIGINT from a timer) ends the read at the next check.
    path = str(tmp_path / "big.lp")
    with open(path, "w") as f:
        f.write("min\n [ " + " + ".join(f"x{i % 997} * x{i % 1009}" for i in range(10**6))
                + " ]/2\nst\nbin\n" + " ".join(f"x{i}" for i in range(1009)) + "\nend\n")
    assert interrupted_inside(lambda: tessary.load_lp(path))


class StderrFile:
    """Standard error (the descriptor, as the native code writes it) into a file."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "stderr")
        self.saved = os.dup(2)
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        os.dup2(fd, 2)
        os.close(fd)

    def __call__(self):
        sys.stderr.flush()
        with open(self.path, "r+") as f:
            text = f.read()
            f.truncate(0)
        os.lseek(2, 0, os.SEEK_SET)
        return text

    def close(self):
        os.dup2(self.saved, 2)


if __name__ == "__main__":
    import tempfile

    with tempfile.TemporaryDirectory() as tmp:
        capture = StderrFile(tmp)
        table, shown = {}, []
        try:
            for name, text in cases():
                table[name], result = digest(name, text, tmp, capture)
                shown.append((name, result))
        finally:
            capture.close()
    if "--show" in sys.argv:
        for name, result in shown:
            print(name, json.dumps(result)[:300])
    else:
        with open(PINNED, "w") as f:
            json.dump(table, f, indent=0, sort_keys=True)
            f.write("\n")
