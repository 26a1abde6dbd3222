"""The four quadratic-model classes and QuadratizationMethod."""

import gc
import random
import signal
import threading

import pytest

import tessary as ts
import tessary.constraint as cn

QM = ts.QuadratizationMethod
VARIANTS = [  # model, poly, matrix, constraint list, integer?
    (ts.BinaryQuadraticModel, ts.BinaryPoly, ts.BinaryMatrix, ts.BinaryConstraints, False),
    (ts.BinaryIntQuadraticModel, ts.BinaryIntPoly, ts.BinaryIntMatrix, ts.BinaryIntConstraints, True),
    (ts.IsingQuadraticModel, ts.IsingPoly, ts.IsingMatrix, ts.IsingConstraints, False),
    (ts.IsingIntQuadraticModel, ts.IsingIntPoly, ts.IsingIntMatrix, ts.IsingIntConstraints, True),
]
REAL_OF = {ts.BinaryIntQuadraticModel: ts.BinaryQuadraticModel,
           ts.IsingIntQuadraticModel: ts.IsingQuadraticModel}
PARTNER = {ts.BinaryPoly: ts.BinaryIntPoly, ts.BinaryIntPoly: ts.BinaryPoly,
           ts.IsingPoly: ts.IsingIntPoly, ts.IsingIntPoly: ts.IsingPoly}


def variants(select=lambda v: True):
    chosen = [v for v in VARIANTS if select(v)]
    return pytest.mark.parametrize("model, poly, matrix, terms, integer", chosen,
                                   ids=[v[0].__name__ for v in chosen])


def var(poly, *indices, coef=1):
    return poly((tuple(indices), coef))


def hot(model):
    """A sum that two variables can take: 1, or 0 for two spins."""
    return 0 if model in (ts.IsingQuadraticModel, ts.IsingIntQuadraticModel) else 1


# ---- QuadratizationMethod and the shared multiplier ---------------------------------------------


def test_quadratization_method():
    assert QM.DEFAULT == QM.ISHIKAWA_KZFD and QM.DEFAULT is not QM.ISHIKAWA_KZFD
    assert hash(QM.DEFAULT) == hash(QM.ISHIKAWA_KZFD) and QM.DEFAULT.name == "ISHIKAWA_KZFD"
    assert QM.ISHIKAWA != 3 and int(QM.ISHIKAWA) == 3
    assert QM(4).name == "???"
    assert list(QM.__members__) == ["ISHIKAWA", "ISHIKAWA_KZFD", "SUBSTITUTION",
                                    "SUBSTITUTION_KZFD", "DEFAULT"]
    assert not hasattr(ts, "ISHIKAWA")
    with pytest.raises(TypeError):
        ts.BinaryQuadraticModel(ts.BinaryPoly((0, 1)), method=1)


def test_substitution_multiplier_is_shared():
    old = ts.BinaryQuadraticModel.substituion_multiplier
    assert old == pytest.approx(1.01)
    instance = ts.IsingQuadraticModel()
    try:
        ts.BinaryQuadraticModel.substituion_multiplier = 2.0
        assert ts.IsingIntQuadraticModel.substituion_multiplier == 2.0
        assert instance.substituion_multiplier == 2.0
    finally:
        ts.BinaryQuadraticModel.substituion_multiplier = old


# ---- construction and forms: worked cases ---------------------------------------------------------


@variants()
def test_empty_and_cubic_models(model, poly, matrix, terms, integer):
    empty = model()
    assert empty.input_poly == poly() and empty.logical_poly == poly()
    assert empty.input_constraints == [] and empty.check_constraints([]) == []
    assert (empty.num_input_vars, empty.num_logical_vars) == (0, 0)
    cubic = poly(((0, 1, 2), 1))
    for method in (QM.ISHIKAWA, QM.ISHIKAWA_KZFD, QM.SUBSTITUTION, QM.SUBSTITUTION_KZFD, QM.DEFAULT):
        m = model(cubic, method=method)
        assert (m.num_input_vars, m.num_logical_vars) == (3, 4)
        lm, c = m.logical_matrix
        assert lm.size() == 4 and m.input_matrix[0] == lm
        assert m.logical_mapping == {0: 0, 1: 1, 2: 2}
        # The logical polynomial equals the matrix form plus the constant.
        assert lm.to_Poly() + c == m.logical_poly


@variants()
def test_matrix_model_forms(model, poly, matrix, terms, integer):
    mat = matrix([[0, 1, 2], [0, 0, 3], [0, 0, 0]])
    m = model(mat, 4)
    lm, c = m.logical_matrix
    assert lm == mat and c == 4 and type(c) is (int if integer else float)
    expected = var(poly, 0, 1) + var(poly, 0, 2, coef=2) + var(poly, 1, 2, coef=3) + poly(4)
    assert m.input_poly == expected and m.logical_poly == expected
    assert m.logical_mapping == {0: 0, 1: 1, 2: 2}
    # A constraint on x7 numbers it 3; the stored matrix grows on request.
    m2 = model(mat, 4, cn.equal_to(var(poly, 7), 1))
    assert m2.logical_mapping == {0: 0, 1: 1, 2: 2, 7: 3}
    assert m2.logical_matrix[0].size() == 4
    if integer:
        with pytest.raises(TypeError):
            model(mat, 3.0)
        with pytest.raises(TypeError):
            model(mat, 2**31)


@variants()
def test_constraint_variables_are_numbered_with_the_objective(model, poly, matrix, terms, integer):
    m = model(var(poly, 0), cn.equal_to(var(poly, 5), 1))
    assert m.logical_mapping == {0: 0, 5: 1}
    m += cn.equal_to(var(poly, 9), 1)
    assert m.logical_mapping[9] == 2 and m.num_logical_vars == 3


def test_logical_model_matrix_worked_cases():
    b = ts.BinaryPoly
    objective = var(b, 0, 1) + var(b, 0, 2, coef=2) + var(b, 1, 2, coef=3) + b(4)
    m = ts.BinaryQuadraticModel(objective, cn.equal_to(var(b, 0), 1))
    lm, c = m.logical_model_matrix
    assert lm == [[-1, 1, 2], [0, 0, 3], [0, 0, 0]] and c == 5.0
    assert m.logical_matrix[1] == 4.0  # the stored matrix keeps no penalty
    s = ts.IsingPoly
    objective = var(s, 0, 1) + var(s, 0, 2, coef=2) + var(s, 1, 2, coef=3) + s(4)
    m = ts.IsingQuadraticModel(objective, cn.equal_to(var(s, 0), 1))
    lm, c = m.logical_model_matrix
    assert lm == [[-2, 1, 2], [0, 0, 3], [0, 0, 0]] and c == 6.0
    q = [var(b, i) for i in range(3)]
    m = ts.BinaryQuadraticModel(q[0] + q[1] + q[2], cn.equal_to(q[0], 1))
    assert m.logical_model_poly == q[1] + q[2] + b(1)


@variants()
def test_writing_to_the_objective_or_a_result_leaves_the_model_alone(model, poly, matrix, terms, integer):
    x = [var(poly, i) for i in range(3)]
    objective = x[0] * x[1] + 2 * x[2]
    m = model(objective, cn.equal_to(x[0] + x[1] + x[2], 1))
    before = [str(m.input_poly), str(m.logical_poly), str(m.logical_model_poly)]
    objective += x[0]
    objective *= 3
    got = m.logical_model_poly
    got -= x[1]
    got *= 5
    logical = m.logical_poly
    logical += x[2]
    assert [str(m.input_poly), str(m.logical_poly), str(m.logical_model_poly)] == before
    assert str(objective) != before[0]


@variants()
def test_logical_model_forms_include_weighted_penalties(model, poly, matrix, terms, integer):
    x = [var(poly, i) for i in range(3)]
    m = model(x[0] * x[1] + x[2], cn.equal_to(x[0] + x[2], hot(model)))
    base_poly, base_matrix = m.logical_model_poly, m.logical_model_matrix
    ref = m.input_constraints[0]
    ref[1] = 3
    assert m.input_constraints[0][1] == 3
    penalty = m.input_constraints[0][0].penalty  # user indices equal logical ones here
    assert m.logical_model_poly == m.logical_poly + penalty * 3
    assert m.logical_model_poly != base_poly
    lm, c = m.logical_model_matrix
    assert lm.to_Poly() + c == m.logical_model_poly
    assert base_matrix[0] != lm
    assert m.logical_matrix[0] is not m.logical_model_matrix[0]


# ---- check_constraints ---------------------------------------------------------------------------


@variants()
def test_check_constraints_agrees_with_each_constraint(model, poly, matrix, terms, integer):
    rng = random.Random(5)
    spins = model in (ts.IsingQuadraticModel, ts.IsingIntQuadraticModel)
    x = [var(poly, i) for i in range(6)]
    constraints = [cn.equal_to(x[0] + x[1], hot(model)), cn.less_equal(x[2] + x[3] + x[4], 1),
                   cn.greater_equal(x[1] + x[5], 0 if spins else 1), cn.penalty(x[3] * x[4])]
    m = model(x[0] * x[5])
    for c in constraints:
        m += c
    for _ in range(30):
        values = [rng.choice((-1, 1)) if spins else rng.randint(0, 1) for _ in range(6)]
        expected = [c.is_satisfied(values) for c in constraints]
        as_dict = dict(enumerate(values))
        for result in (m.check_constraints(values), m.check_constraints(as_dict),
                       m.check_constraints(lambda i: values[i])):
            assert [ok for _, ok in result] == expected
            assert [str(ref) for ref, _ in result] == [str(r) for r in m.input_constraints]


@variants()
def test_check_constraints_errors(model, poly, matrix, terms, integer):
    m = model(cn.equal_to(var(poly, 3), 1))
    with pytest.raises(IndexError, match="list size is too small"):
        m.check_constraints([1])
    with pytest.raises(IndexError, match="unordered_map::at"):
        m.check_constraints({0: 1})
    with pytest.raises(RuntimeError):
        m.check_constraints(lambda i: 1.5)
    calls = []
    m2 = model(cn.penalty(var(poly, 2) + var(poly, 0, 2) + var(poly, 1, 2)))
    m2.check_constraints(lambda i: calls.append(i) or 1)
    assert calls.count(2) == 3


# ---- addition ------------------------------------------------------------------------------------


@variants()
def test_in_place_and_copying_addition(model, poly, matrix, terms, integer):
    x = [var(poly, i) for i in range(3)]
    m = model(x[0] + x[1])
    same = m
    m += cn.equal_to(x[0], 1)
    assert m is same and len(m.input_constraints) == 1
    r = m + cn.equal_to(x[2], 1)
    assert type(r) is model and len(r.input_constraints) == 2 and len(m.input_constraints) == 1
    rr = cn.equal_to(x[2], 1) + m
    assert type(rr) is model and str(rr.input_constraints[-1][0]) == str(cn.equal_to(x[2], 1))
    assert rr.logical_mapping == r.logical_mapping
    with pytest.raises(TypeError):
        m + m


@variants(lambda v: v[4])
def test_integer_model_with_real_constraints_gives_a_real_model(model, poly, matrix, terms, integer):
    real_poly = PARTNER[poly]
    x = [var(poly, i) for i in range(2)]
    m = model(x[0] * x[1], cn.equal_to(x[0] + x[1], hot(model)))
    keep = m
    t = cn.equal_to(var(real_poly, 0), 1) * 2.5
    for combined in (m + t, t + m):
        assert type(combined) is REAL_OF[model]
        assert combined.input_constraints[-1][1] == 2.5
        assert combined.input_constraints[0][1] == 1.0
        assert combined.logical_mapping == m.logical_mapping
        assert combined.input_poly == real_poly() + m.input_poly
    m += cn.equal_to(var(real_poly, 1), 1)
    assert type(m) is REAL_OF[model] and len(keep.input_constraints) == 1
    converted = REAL_OF[model](keep)
    assert converted.logical_mapping == keep.logical_mapping
    assert converted.num_logical_vars == keep.num_logical_vars
    assert converted.logical_model_poly == real_poly() + keep.logical_model_poly


@variants(lambda v: not v[4])
def test_real_model_takes_integer_inputs(model, poly, matrix, terms, integer):
    ip = PARTNER[poly]
    m = model(var(ip, 0, 1, 2, coef=2))
    assert m.input_poly == var(poly, 0, 1, 2, coef=2) and m.num_logical_vars == 4
    int_model = ts.BinaryIntQuadraticModel if model is ts.BinaryQuadraticModel else ts.IsingIntQuadraticModel
    ref = int_model(var(ip, 0, 1, 2, coef=2), cn.equal_to(var(ip, 9), 1))
    mixed = model(var(ip, 0, 1, 2, coef=2), cn.equal_to(var(ip, 9), 1))
    assert mixed.logical_mapping == ref.logical_mapping
    assert mixed.logical_model_poly == poly() + ref.logical_model_poly
    t = model(var(poly, 4) + var(poly, 9), cn.equal_to(var(ip, 9), 1) * 3)
    assert t.logical_mapping == {4: 0, 9: 1} and t.input_constraints[0][1] == 3.0
    m += cn.equal_to(var(ip, 5), 1) * 3
    assert type(m) is model and m.input_constraints[-1][1] == 3.0


def test_constraint_sums_give_models():
    b, bi = ts.BinaryPoly, ts.BinaryIntPoly
    c = cn.equal_to(var(b, 0), 1)
    assert type(c + var(b, 1)) is ts.BinaryQuadraticModel
    assert type(cn.equal_to(var(bi, 0), 1) + var(bi, 1)) is ts.BinaryIntQuadraticModel
    assert type(cn.equal_to(var(bi, 0), 1) + var(b, 1)) is ts.BinaryQuadraticModel
    mat = ts.BinaryMatrix(2)
    for m in (c + mat, mat + c, (c * 2) + mat):
        assert type(m) is ts.BinaryQuadraticModel and m.logical_mapping == {0: 0, 1: 1}


def test_polynomial_sums_give_models():
    b, bi = ts.BinaryPoly, ts.BinaryIntPoly
    c = cn.equal_to(var(b, 0), 1)
    assert type(var(b, 1) + c) is ts.BinaryQuadraticModel
    assert type(var(bi, 1) + cn.equal_to(var(bi, 0), 1)) is ts.BinaryIntQuadraticModel
    assert type(var(bi, 1) + c) is ts.BinaryQuadraticModel


# ---- ownership ---------------------------------------------------------------------------------


@variants()
def test_handed_out_views_keep_the_model_alive(model, poly, matrix, terms, integer):
    m = model(var(poly, 0, 1))
    lm, _ = m.logical_matrix
    refs = m.input_constraints
    m += cn.equal_to(var(poly, 5), 1)
    ref = m.input_constraints[0]
    checked = m.check_constraints([0] * 6)[0][0]
    for _ in range(50):  # grow the term list well past its capacity
        m += cn.equal_to(var(poly, 6), 1)
    assert lm.size() == 2
    lm2, _ = m.logical_matrix
    assert lm.size() == lm2.size() == m.num_logical_vars  # the same stored matrix
    lm[0, 1] = 7
    assert m.logical_matrix[0][0, 1] == 7
    del m, lm2
    gc.collect()
    assert lm[0, 1] == 7 and refs == []
    assert str(ref) == str(checked)
    ref[1] = 2
    assert checked[1] == 2



# ---- reads while another call has the model -----------------------------------------------------
# A read answers as it would with no call in progress, also where it builds
# a form on first use (the matrices of a matrix model, the stored matrix of
# a model that grew): Python code that a call runs (its callable, a signal
# handler at its checks for Ctrl-C) and other threads only read here.

READS = {  # each read as a value that compares by content
    "input_poly": lambda m: m.input_poly.asdict(),
    "input_matrix": lambda m: cells(m.input_matrix),
    "logical_poly": lambda m: m.logical_poly.asdict(),
    "logical_matrix": lambda m: cells(m.logical_matrix),
    "logical_model_poly": lambda m: m.logical_model_poly.asdict(),
    "logical_model_matrix": lambda m: cells(m.logical_model_matrix),
    "logical_mapping": lambda m: m.logical_mapping,
    "num_vars": lambda m: (m.num_input_vars, m.num_logical_vars),
    "constraints": lambda m: [str(ref) for ref in m.input_constraints],
}


def cells(form):
    matrix, constant = form
    values = matrix.to_numpy()
    return values.shape, values.tobytes(), constant


def read_all(m):
    return {name: read(m) for name, read in READS.items()}


def model_world(model, poly, matrix, terms, n):
    """Twins (a model whose forms are all built on first use, from a matrix
    or grown by +=, made afresh by each call of `make`, with the constraint
    "big" too if asked) and "big", whose penalty takes many checks for
    Ctrl-C to build or read."""
    ising = model in (ts.IsingQuadraticModel, ts.IsingIntQuadraticModel)
    q = [var(poly, i) for i in range(n)]
    big = cn.equal_to(sum(q[: n - 10], poly()), 0 if ising else (n - 10) // 2)
    rows = terms([cn.one_hot(q[i] + q[i + 1] + q[i + 2]) * 2 for i in range(0, n - 10, 3)])
    cubic = q[0] * q[1] * q[2] + 3 * q[3] * q[4] - q[5]
    objective = model(cubic).logical_matrix[0].to_numpy().tolist()

    def make(kind, with_big=False):
        if kind == "matrix":
            m = model(matrix(objective), 3, rows)
        else:
            m = model(cubic, rows)
            m += cn.equal_to(q[n - 1] + q[n - 2], 0 if ising else 1)  # the stored matrix must grow
        if with_big:
            m += big
        return m

    return make, big


WAYS_IN = [  # (the call in progress, how Python code runs inside it)
    ("m.check_constraints(f)", "callable"),
    ("m += big", "signal"),  # changes the model
    ("m.logical_model_matrix", "signal"),  # builds the stored matrix
    ("m.logical_model_poly", "signal"),  # only reads
]


def where_the_call_has_the_model(m, act, times=1):
    """Code to run inside a call: where the call has the model (a write of
    the model, a weight set to its own value, is refused there), it runs
    `act`, `times` times at most and never inside itself."""
    done, busy = [], []

    def inside():
        if busy or len(done) == times:
            return
        busy.append(1)
        try:
            ref = m.input_constraints[0]
            try:
                ref[1] = ref[1]
            except RuntimeError:
                act()
                done.append(1)
        finally:
            busy.clear()

    return inside


def run_with_code_inside(m, big, call, way, inside):
    """Makes `call` (of WAYS_IN) on m, with `inside` run the way given."""

    def f(i):
        inside()
        return 0

    run = {
        "m.check_constraints(f)": lambda: m.check_constraints(f),
        "m += big": lambda: m.__iadd__(big),
        "m.logical_model_matrix": lambda: m.logical_model_matrix,
        "m.logical_model_poly": lambda: m.logical_model_poly,
    }[call]
    if way == "signal":
        previous = signal.signal(signal.SIGALRM, lambda *_: inside())
        signal.setitimer(signal.ITIMER_REAL, 0.0001, 0.0001)
    try:
        run()
    finally:
        if way == "signal":
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)


@variants()
@pytest.mark.parametrize("kind", ["matrix", "grown"])
@pytest.mark.parametrize("call, way", WAYS_IN, ids=[c for c, _ in WAYS_IN])
def test_reads_inside_a_call_answer_as_outside_it(model, poly, matrix, terms, integer, kind, call, way):
    make, big = model_world(model, poly, matrix, terms, 500 if way == "signal" else 40)
    with_big = call.startswith("m.logical_model")
    expected = read_all(make(kind, with_big))
    m = make(kind, with_big)
    seen = []
    inside = where_the_call_has_the_model(m, lambda: seen.append(read_all(m)))
    run_with_code_inside(m, big, call, way, inside)
    assert seen, "the code never ran inside the call"
    assert seen[0] == expected
    # What the call did is what it does with nothing read meanwhile.
    twin = make(kind, with_big or call == "m += big")
    assert read_all(m) == read_all(twin)


def blocking_runners(monkeypatch, parties):
    """QAOA runners that wait until `parties` solves have reached their
    machine (a Barrier), then run as the real ones do, with a fixed seed."""
    import tessary_qaoa.runners as runners

    real = runners.QulacsRunner
    monkeypatch.setattr(runners, "QulacsRunner", real)
    arrived = threading.Barrier(parties, timeout=120)

    class Runner:
        def __init__(self, **kwargs):
            self.real = real(**kwargs)
            self.real.seed = 5

        def run(self, *args, **kwargs):
            arrived.wait()
            return self.real.run(*args, **kwargs)

    monkeypatch.setattr(runners, "QulacsRunner", Runner)
    return arrived


def solved(result):
    return [(s.energy, sorted(s.values.items()), s.is_feasible) for s in result]


@variants()
@pytest.mark.parametrize("kind", ["matrix", "grown"])
def test_reads_while_a_solve_waits_in_another_thread(monkeypatch, model, poly, matrix, terms, integer, kind):
    from tessary.client import QulacsClient

    make, _ = model_world(model, poly, matrix, terms, 16)
    blocking_runners(monkeypatch, 1)
    expected, alone = read_all(make(kind)), solved(ts.Solver(QulacsClient()).solve(make(kind)))
    m = make(kind)
    arrived = blocking_runners(monkeypatch, 2)
    out = {}
    solve = threading.Thread(target=lambda: out.update(result=solved(ts.Solver(QulacsClient()).solve(m))))
    solve.start()
    try:
        got = read_all(m)
    finally:
        arrived.wait()  # the reads were made while the solve waited
        solve.join()
    assert got == expected and out["result"] == alone


@variants()
def test_two_threads_solve_one_model(monkeypatch, model, poly, matrix, terms, integer):
    from tessary.client import QulacsClient

    make, _ = model_world(model, poly, matrix, terms, 16)
    blocking_runners(monkeypatch, 1)
    alone = solved(ts.Solver(QulacsClient()).solve(make("grown")))
    m = make("grown")
    blocking_runners(monkeypatch, 2)
    out = {}

    def solve(k):
        try:
            out[k] = solved(ts.Solver(QulacsClient()).solve(m))
        except Exception as e:
            out[k] = repr(e)

    threads = [threading.Thread(target=solve, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out == {0: alone, 1: alone}
    assert read_all(m) == read_all(make("grown"))

# ---- a matrix read inside a call ------------------------------------------------------------------
# The stored matrix read while another call has the model, before the model
# built it, is built on a copy. When the last call holding the model ends it
# becomes the model's stored matrix, and the matrix read a view of it, unless
# the model stored its own meanwhile: writes through it then raise. A write
# is never accepted and lost.

IN_USE = "cannot change the matrix while a call that reads it is in progress"
UNKEPT = ("cannot change the matrix: it was read while another call had the quadratic model, "
          "which has since stored a matrix of its own")
# The calls that store the model's matrix themselves: a read made before
# that is refused, one made after is a view of it.
STORES = {"m.logical_model_matrix"}


def matrix_read_inside(m, form):
    """Code to run inside a call, and what it read: where the call has the
    model (three times), it reads the matrix of `form` and writes through it."""
    read = []

    def act():
        h = getattr(m, form)[0]
        with pytest.raises(RuntimeError) as e:
            h[0, 0] = 42
        assert str(e.value) == IN_USE  # as a write to the model is
        if not any(h is r for r in read):
            read.append(h)

    return where_the_call_has_the_model(m, act, 3), read


def assert_the_models_or_refused(m, read, kept):
    """Each matrix read is the model's stored one by now, and a write through
    it reaches the model, or it refuses every write; `kept`: the former, and
    all reads handed out one object."""
    assert read, "the code never ran inside the call"
    assert not kept or len(read) == 1
    stored, constant = m.logical_matrix
    values = stored.to_numpy()
    for h in read:
        assert (h.to_numpy() == values).all()
        if h is m.logical_matrix[0]:
            old, h[0, 0] = h[0, 0], 42
            assert m.logical_matrix[0][0, 0] == 42
            h[0, 0] = old
            continue
        assert not kept
        for write in (lambda: h.__setitem__((0, 0), 42), lambda: h.resize(2), lambda: h.__imul__(2)):
            with pytest.raises(RuntimeError) as e:
                write()
            assert str(e.value) == UNKEPT
        assert (h.to_numpy() == values).all()
    assert (m.logical_matrix[0].to_numpy() == values).all() and m.logical_matrix[1] == constant
    return values


@variants()
@pytest.mark.parametrize("kind", ["matrix", "grown"])
@pytest.mark.parametrize("form", ["logical_matrix", "input_matrix"])
@pytest.mark.parametrize("call, way", WAYS_IN, ids=[c for c, _ in WAYS_IN])
def test_a_matrix_read_inside_a_call_becomes_the_models_or_refuses_writes(
        model, poly, matrix, terms, integer, kind, form, call, way):
    make, big = model_world(model, poly, matrix, terms, 500 if way == "signal" else 40)
    m = make(kind, call.startswith("m.logical_model"))
    inside, read = matrix_read_inside(m, form)
    run_with_code_inside(m, big, call, way, inside)
    values = assert_the_models_or_refused(m, read, call not in STORES)
    del m, inside
    gc.collect()
    assert all((h.to_numpy() == values).all() for h in read)  # each keeps what it refers to alive


@variants()
@pytest.mark.parametrize("form", ["logical_matrix", "input_matrix"])
def test_a_matrix_read_while_a_solve_waits_becomes_the_models(monkeypatch, model, poly, matrix, terms, integer, form):
    from tessary.client import QulacsClient

    make, _ = model_world(model, poly, matrix, terms, 16)
    m = make("grown")  # a solve of it builds no stored matrix
    arrived = blocking_runners(monkeypatch, 2)
    inside, read = matrix_read_inside(m, form)
    solve = threading.Thread(target=lambda: ts.Solver(QulacsClient()).solve(m))
    solve.start()
    try:
        while not read and solve.is_alive():
            inside()  # once the solve has the model
        inside()
    finally:
        arrived.wait()
        solve.join()
    assert_the_models_or_refused(m, read, True)


@variants()
def test_a_matrix_read_inside_a_callable_kept_or_dropped(model, poly, matrix, terms, integer):
    def world():
        return model(var(poly, 0, 1), cn.equal_to(var(poly, 2) + var(poly, 3), hot(model)))

    m, h = world(), []
    m.check_constraints(lambda i: (h.append(m.logical_matrix[0]) if not h else None, 0)[1])
    h[0][0, 0] = 42
    assert m.logical_matrix[0][0, 0] == 42
    # One made, read and gone inside the call: the model builds its own.
    m = world()
    m.check_constraints(lambda i: (m.logical_matrix[0].to_numpy(), 0)[1])
    gc.collect()
    m.logical_matrix[0][0, 1] = 7
    assert m.logical_matrix[0].size() == 4 and m.logical_matrix[0][0, 1] == 7


@variants(lambda v: v[4])
def test_a_call_on_the_matrix_that_the_decision_overtakes(model, poly, matrix, terms, integer):
    """The last call holding the model ends (in another thread) while a call
    on the matrix read meanwhile converts its argument: the write it then
    makes is refused, a read reads the matrix it began on."""
    go, holding = threading.Event(), threading.Event()

    def world():
        m = model(var(poly, 0, 1) + var(poly, 2), cn.one_hot(var(poly, 0) + var(poly, 1) + var(poly, 3)))
        call = threading.Thread(target=lambda: m.check_constraints(
            lambda i: (holding.set(), go.wait(timeout=60), 0)[2]))
        go.clear(), holding.clear()
        call.start()
        holding.wait(timeout=60)
        return m, m.logical_matrix[0], call

    class Ending:  # its conversion ends the call
        def __init__(self, call):
            self.call = call

        def __index__(self):
            go.set()
            self.call.join()
            return 7

        def __len__(self):
            self.__index__()
            return 4

        def __getitem__(self, i):
            if i >= 4:
                raise IndexError
            return 1

    m, h, call = world()
    with pytest.raises(RuntimeError) as e:
        h[0, 1] = Ending(call)
    assert str(e.value) == IN_USE
    assert h is m.logical_matrix[0] and h[0, 1] == 1
    h[0, 1] = 9
    assert m.logical_matrix[0][0, 1] == 9
    m, h, call = world()
    assert h.evaluate(Ending(call)) == m.logical_matrix[0].evaluate([1, 1, 1, 1]) == 2
    del m
    gc.collect()
    assert h.evaluate([1, 1, 1, 1]) == 2


def test_docstrings():
    assert ts.BinaryIntQuadraticModel.__doc__.startswith(
        "Is the quadratic model which represents the QUBO model with integer coefficients.")
    assert ts.IsingQuadraticModel.__doc__.startswith(
        "Is the quadratic model which represents the Ising model with real coefficients.")
    init = ts.BinaryQuadraticModel.__init__.__doc__
    assert init.startswith("__init__(*args, **kwargs)\n") and "method" not in init
    for cls in (v[0] for v in VARIANTS):
        assert cls.input_matrix.__doc__ == "Equivalent to :class:`logical_matrix`."
    assert ts.BinaryQuadraticModel.check_constraints.__doc__.count("no docstring") == 1
