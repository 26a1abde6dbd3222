"""GurobiClient against the fake library: what reaches the library for each
input, what comes back, the settings and the Python surface.

The library and its environment are process-wide, so this module loads the
fake once; tests of loading itself run in fresh processes
(test_gurobi_loader.py)."""

import math
import os
import re

import pytest

import tessary as ts
from tessary.client import GurobiClient
from gurobi_fake import Fake, fake_library  # noqa: F401  (fixture)

BUILD_CALLS = ("GRBaddvars", "GRBsetdblattr", "GRBsetdblattrelement", "GRBaddqpterms",
               "GRBaddconstrs", "GRBaddqconstr")
LIBRARY_SETUP = ("GRBloadenv", "GRBfreeenv", "GRBversion")


@pytest.fixture
def fake(fake_library, tmp_path, monkeypatch):  # noqa: F811
    f = Fake(tmp_path)
    for key, value in f.env().items():
        monkeypatch.setenv(key, value)
    GurobiClient().gurobi_path = fake_library
    return f


def q(*indices, coef=1.0):
    return ts.BinaryPoly({tuple(indices): coef})


def qi(*indices, coef=1):
    return ts.BinaryIntPoly({tuple(indices): coef})


def matrix(cls, rows):
    m = cls(len(rows))
    for i, row in enumerate(rows):
        for j, value in enumerate(row):
            if j >= i:
                m[i, j] = value
    return m


def model_calls(fake):
    return [c for c in fake.calls() if c[0] not in LIBRARY_SETUP]


# ---- what a solve sends --------------------------------------------------------------

@pytest.mark.parametrize("make, rhs", [
    (lambda: (q(0) * q(1), ts.constraint.less_equal(q(0) + q(1) + 2.0, 3.0),
              ts.BinaryQuadraticModel), 1 + 1e-10),
    (lambda: (qi(0) * qi(1), ts.constraint.less_equal(qi(0) + qi(1) + 2, 3),
              ts.BinaryIntQuadraticModel), 1.0),
], ids=["real", "integer"])
def test_solver_call_log(fake, make, rhs):
    objective, constraint, model_class = make()
    client = GurobiClient()
    client.parameters.seed = 2000000001
    client.parameters.time_limit = 10
    solver = ts.Solver(client)
    fake.script("x 1 0", "dbl ObjVal 0")
    fake.clear()
    result = solver.solve(model_class(objective, constraint))

    calls = model_calls(fake)
    seed = calls[3]
    assert seed[:2] == ("GRBsetintparam", "Seed") and 0 <= seed[2] <= 2000000000
    addconstrs = calls[6]
    assert addconstrs[:3] == ("GRBaddconstrs", 1, 2) and addconstrs[3] == [0]
    assert sorted(addconstrs[4]) == [0, 1] and addconstrs[5] == [1, 1]
    assert addconstrs[6] == "<" and addconstrs[7] == [rhs]
    assert calls[:3] + calls[4:6] + calls[7:] == [
        ("GRBnewmodel", "Tessary", 0),
        ("GRBsetintparam", "LogToConsole", 0),
        ("GRBsetdblparam", "TimeLimit", 10.0),
        ("GRBaddvars", 2, "BB"),
        ("GRBaddqpterms", 1, [0], [1], [1.0]),
        ("GRBoptimize",), ("GRBoptimize-end",),
        ("GRBgetintattr", "SolCount"), ("GRBgetintattr", "NumVars"), ("GRBgetdblattr", "ObjVal"),
        ("GRBgetdblattrarray", "X", 0, 2), ("GRBgetdblattr", "Runtime"),
        ("GRBgetintattr", "Status"),
        ("GRBfreemodel",),
    ]
    assert [sorted(s.values) for s in result] == [[0, 1]]
    assert solver.client_result.status.status_code == "OPTIMAL"


@pytest.mark.parametrize("solve_input, expected", [
    (lambda: ts.BinaryPoly(), [("GRBaddvars", 1, "B")]),
    (lambda: ts.BinaryPoly(3.5), [("GRBaddvars", 1, "B"), ("GRBsetdblattr", "ObjCon", 3.5)]),
    (lambda: q(5, coef=2.0),
     [("GRBaddvars", 6, "BBBBBB"), ("GRBsetdblattrelement", "Obj", 5, 2.0)]),
    (lambda: q(1, 4) - q(0),
     [("GRBaddvars", 5, "BBBBB"), ("GRBsetdblattrelement", "Obj", 0, -1.0),
      ("GRBaddqpterms", 1, [1], [4], [1.0])]),
    (lambda: qi(0, 1, coef=-3) + 7,
     [("GRBaddvars", 2, "BB"), ("GRBsetdblattr", "ObjCon", 7.0),
      ("GRBaddqpterms", 1, [0], [1], [-3.0])]),
    (lambda: (ts.BinaryMatrix(0), 7.0),
     [("GRBaddvars", 0, None), ("GRBsetdblattr", "ObjCon", 7.0)]),
    (lambda: (matrix(ts.BinaryIntMatrix, [[1, 2, 0], [0, 3, 4], [0, 0, 5]]), 6),
     [("GRBaddvars", 3, "BBB"), ("GRBaddqpterms", 3, [0, 0, 1], [1, 2, 2], [2.0, 0.0, 4.0]),
      ("GRBsetdblattrelement", "Obj", 0, 1.0), ("GRBsetdblattrelement", "Obj", 1, 3.0),
      ("GRBsetdblattrelement", "Obj", 2, 5.0), ("GRBsetdblattr", "ObjCon", 6.0)]),
    # s0 s1 + 2 s0 + 0.5 with s = 2q - 1: 4 q0 q1 + 2 q0 - 2 q1 - 0.5.
    (lambda: (matrix(ts.IsingMatrix, [[2.0, 1.0], [0, 0.0]]), 0.5),
     [("GRBaddvars", 2, "BB"), ("GRBaddqpterms", 1, [0], [1], [4.0]),
      ("GRBsetdblattrelement", "Obj", 0, 2.0), ("GRBsetdblattrelement", "Obj", 1, -2.0),
      ("GRBsetdblattr", "ObjCon", -0.5)]),
], ids=["empty", "constant", "linear", "quadratic", "integer", "empty-matrix", "qubo-matrix",
        "ising-matrix"])
@pytest.mark.parametrize("run", ["solve", "tune"])
def test_objective_building(fake, solve_input, expected, run):
    argument = solve_input()
    args = argument if isinstance(argument, tuple) else (argument,)
    fake.script("int TuneResultCount 0")
    fake.clear()
    getattr(GurobiClient(), run)(*args)
    built = fake.calls(*BUILD_CALLS)
    # Linear terms are written in the polynomial's own order.
    key = lambda c: (c[0], str(c[1:]))  # noqa: E731
    assert built[0] == expected[0] and sorted(built[1:], key=key) == sorted(expected[1:], key=key)
    assert fake.calls("GRBaddconstrs") == []


def constraint_rows(fake, model):
    fake.clear()
    ts.Solver(GurobiClient()).solve(model)
    return fake.calls("GRBaddconstrs", "GRBaddqconstr")


EPS = 1e-10


# penalty(f, ge=t) warns about its penalty; only the condition matters here.
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("kind, real_row, int_row", [
    ("eq", ("=", 1.0), ("=", 1.0)),
    ("le", ("<", 1 + EPS), ("<", 1.0)),
    ("ge", (">", 1 - EPS), (">", 1.0)),
    ("lt", ("<", 1 - EPS), ("<", 0.0)),
    ("gt", (">", 1 + EPS), (">", 2.0)),
])
def test_linear_row_senses(fake, kind, real_row, int_row):
    for poly, row in ((q(0) + q(1) + 2.0, real_row), (qi(0) + qi(1) + 2, int_row)):
        bound = 3 if isinstance(poly, ts.BinaryIntPoly) else 3.0
        model_class = (ts.BinaryIntQuadraticModel if isinstance(poly, ts.BinaryIntPoly)
                       else ts.BinaryQuadraticModel)
        constraint = ts.constraint.penalty(poly, **{kind: bound})
        rows = constraint_rows(fake, model_class(poly - poly, constraint))
        assert len(rows) == 1
        _, count, entries, starts, indices, values, senses, rhs = rows[0]
        assert (count, entries, starts, sorted(indices), values) == (1, 2, [0], [0, 1], [1, 1])
        assert (senses, rhs) == (row[0], [row[1]])


@pytest.mark.parametrize("poly, rows", [
    (q(0, 1) + q(2) + 1.0, [(">", 1 - EPS), ("<", 1 + EPS)]),
    (qi(0, 1) + qi(2) + 1, [(">", 1 - EPS), ("<", 1.0)]),
], ids=["real", "integer"])
def test_quadratic_equality_is_two_rows_before_the_linear_batch(fake, poly, rows):
    int_model = isinstance(poly, ts.BinaryIntPoly)
    model_class = ts.BinaryIntQuadraticModel if int_model else ts.BinaryQuadraticModel
    linear = (qi(3) + qi(4)) if int_model else (q(3) + q(4))
    constraints = (ts.constraint.less_equal(linear, 1 if int_model else 1.0)
                   + ts.constraint.equal_to(poly, 2 if int_model else 2.0))
    calls = constraint_rows(fake, model_class(poly - poly, constraints))
    assert [c[0] for c in calls] == ["GRBaddqconstr", "GRBaddqconstr", "GRBaddconstrs"]
    for call, (sense, rhs) in zip(calls, rows):
        assert call[1] == 1 and call[3] == [1.0] and call[4] == 1 and call[7] == [1.0]
        assert (call[8], call[9]) == (sense, rhs)
    assert calls[2][1:3] == (1, 2) and calls[2][6:] == ("<", [1.0 if int_model else 1 + EPS])


def test_rows_ignore_weights_and_penalties_without_condition_must_vanish(fake):
    plain = ts.constraint.penalty(q(0) + q(1) - 1.0)
    heavy = ts.constraint.penalty(q(0) + q(1) - 1.0) * 5.0
    product = ts.constraint.penalty(q(0, 1))
    rows = constraint_rows(fake, ts.BinaryQuadraticModel(q(0) - q(0), plain + heavy + product))
    assert rows[:2] == [("GRBaddqconstr", 0, [], [], 1, [0], [1], [1.0], ">", -EPS),
                        ("GRBaddqconstr", 0, [], [], 1, [0], [1], [1.0], "<", EPS)]
    _, count, entries, starts, indices, values, senses, rhs = rows[2]
    assert (count, entries, starts, values, senses, rhs) == (
        2, 4, [0, 2], [1.0] * 4, "==", [1.0, 1.0])
    assert indices[:2] == indices[2:] and sorted(indices[:2]) == [0, 1]


def test_model_variables_cover_objective_and_rows(fake):
    fake.script("x 1 0 1")
    fake.clear()
    solver = ts.Solver(GurobiClient())
    result = solver.solve(ts.BinaryQuadraticModel(q(0) + q(4),
                                                  ts.constraint.less_equal(q(4) + q(9), 1.0)))
    assert fake.calls("GRBaddvars")[0][1] == 3  # logical indices 0, 1, 2
    assert len(result) == 1
    # A constraint that holds for every value leaves its variable out of the
    # library's model; the solver still reports a value for it.
    fake.script("x 1 1")
    fake.clear()
    result = solver.solve(ts.BinaryQuadraticModel(q(0) + q(4), ts.constraint.less_equal(q(9), 1.0)))
    assert fake.calls("GRBaddvars")[0][1] == 2
    assert len(result[0].values) == 3


# ---- refused input --------------------------------------------------------------------

def test_degree_three_objective_is_refused_and_the_model_freed(fake):
    fake.clear()
    with pytest.raises(IndexError, match="^Poly must be quadratic$"):
        GurobiClient().solve(q(0, 1, 2))
    names = fake.names()
    assert names[0] == "GRBnewmodel" and names[-1] == "GRBfreemodel"
    assert "GRBoptimize" not in names


@pytest.mark.parametrize("args", [
    (q(0, coef=math.nan),),
    (q(0) + math.inf,),
    (matrix(ts.BinaryMatrix, [[1.0, -math.inf], [0, 1.0]]),),
    (ts.BinaryMatrix(2), math.nan),
])
def test_non_finite_numbers_are_refused_before_a_model_exists(fake, args):
    fake.clear()
    with pytest.raises(ValueError, match="NaN or infinite"):
        GurobiClient().solve(*args)
    assert "GRBnewmodel" not in fake.names()


def test_non_finite_constraint_bound_is_refused(fake):
    fake.clear()
    model = ts.BinaryQuadraticModel(q(0), ts.constraint.penalty(q(0) + q(1), le=math.inf))
    with pytest.raises(ValueError, match="NaN or infinite"):
        ts.Solver(GurobiClient()).solve(model)
    assert "GRBnewmodel" not in fake.names()


# ---- parameters -------------------------------------------------------------------------

@pytest.mark.parametrize("seed, fixed", [
    (0, True), (2000000000, True), (-1, False), (-2147483648, False), (2000000001, False),
])
def test_seed_rule(fake, seed, fixed):
    client = GurobiClient()
    client.parameters.seed = seed
    fake.clear()
    client.solve(q(0))
    client.solve(q(0))
    seeds = [c[2] for c in fake.calls("GRBsetintparam") if c[1] == "Seed"]
    assert len(seeds) == 2
    if fixed:
        assert seeds == [seed, seed]
    else:
        assert all(0 <= s <= 2000000000 for s in seeds)


def test_every_setting_reaches_the_model_in_order(fake, tmp_path):
    client = GurobiClient()
    p = client.parameters
    p.seed, p.heuristics, p.mip_focus = 5, 0.5, 2
    p.logfile, p.node_file_dir, p.node_file_start = "run.log", str(tmp_path), 0.25
    p.threads, p.tune_time_limit, p.time_limit = 3, 7, 1.5
    p.prmfile = str(tmp_path / "best.prm")
    fake.clear()
    client.solve(q(0))
    settings = fake.calls("GRBsetintparam", "GRBsetdblparam", "GRBsetstrparam", "GRBread")
    assert [c[1:] for c in settings] == [
        ("LogToConsole", 0), (str(tmp_path / "best.prm"),), ("TimeLimit", 1.5),
        ("TuneTimeLimit", 7.0), ("Threads", 3), ("NodefileStart", 0.25),
        ("NodefileDir", str(tmp_path)), ("LogFile", "run.log"), ("MIPFocus", 2),
        ("Heuristics", 0.5), ("Seed", 5)]


# ---- what comes back ---------------------------------------------------------------------

@pytest.mark.parametrize("code, name, optimal, time_limit", [
    (2, "OPTIMAL", True, False),
    (3, "INFEASIBLE", False, False),
    (9, "TIME_LIMIT", False, True),
    (15, "USER_OBJ_LIMIT", False, False),
    (17, "UNKNOWN", False, False),
    (0, "UNKNOWN", False, False),
])
def test_status(fake, code, name, optimal, time_limit):
    fake.script(f"int Status {code}", "int SolCount 0")
    result = GurobiClient().solve(q(0))
    s = result.status
    assert (s.value, s.status_code, s.optimal, s.time_limit) == (code, name, optimal, time_limit)
    assert len(result) == 0 and result.solutions == []
    assert "GRBgetdblattrarray" not in fake.names()


@pytest.mark.parametrize("x, values", [
    ("0.00009 -0.00009 0.99991 1.00009", [0, 0, 1, 1]),
    ("0.0001 0 0 0", None),
    ("0 0.5 0 0", None),
    ("0 0 2 0", None),
    ("0 0 0 nan", None),
])
def test_solution_values_are_rounded_within_a_tolerance(fake, x, values):
    fake.script(f"x {x}", "dbl ObjVal -2.5")
    poly = q(0) + q(1) + q(2) + q(3)
    if values is None:
        with pytest.raises(RuntimeError, match="^gurobi returned non-binary number$"):
            GurobiClient().solve(poly)
    else:
        [solution] = GurobiClient().solve(poly)
        assert (solution.values, solution.energy, solution.frequency) == (values, -2.5, 1)


@pytest.mark.parametrize("script, message", [
    (["int NumVars 1"], "the model holds 1 variables, not the 4 it was given"),
    (["int NumVars 6"], "the model holds 6 variables, not the 4 it was given"),
    (["dbl ObjVal nan"], "solution 0 has the energy nan"),
    (["dbl ObjVal -inf"], "solution 0 has the energy -inf"),
])
def test_a_solution_that_does_not_fit_the_model_sent_is_refused(fake, script, message):
    fake.script(*script)
    with pytest.raises(RuntimeError, match="^Invalid response: " + message + "$"):
        GurobiClient().solve(q(0) + q(1) + q(2) + q(3))
    solver = ts.Solver(GurobiClient())
    with pytest.raises(RuntimeError, match="^Invalid response: " + message + "$"):
        solver.solve(q(0) + q(1) + q(2) + q(3))


@pytest.mark.parametrize("problem", [
    lambda: ts.IsingPoly({(0, 1): 1.0, (0,): 2.0}),
    lambda: ts.IsingIntPoly({(0, 1): 1, (0,): 2}),
    lambda: (matrix(ts.IsingMatrix, [[2.0, 1.0], [0, 0.0]]), 0.5),
    lambda: (matrix(ts.IsingIntMatrix, [[2, 1], [0, 0]]), 1),
])
def test_ising_inputs_come_back_as_spins(fake, problem):
    fake.script("x 0 1")
    argument = problem()
    args = argument if isinstance(argument, tuple) else (argument,)
    assert [s.values for s in GurobiClient().solve(*args)] == [[-1, 1]]


def test_result_sequence_and_timing(fake):
    fake.script("x 1 0", "dbl ObjVal 3", "dbl Runtime 0.0015")
    result = GurobiClient().solve(q(0) + q(1))
    assert len(result) == len(result.solutions) == 1
    with pytest.raises(IndexError):
        result[1]
    with pytest.raises(TypeError):
        result[-1]
    assert [s.values for s in result[::-1]] == [[1, 0]]
    assert result.timing.runtime == 0.0015
    assert result.timing() == pytest.approx(1.5) and result.annealing_time_ms == 1
    timing, status = result.timing, result.status
    del result
    assert timing.runtime == 0.0015 and status.status_code == "OPTIMAL"
    for obj, attribute in ((timing, "runtime"), (status, "value")):
        with pytest.raises(AttributeError):
            setattr(obj, attribute, 1)


# ---- library errors and files ------------------------------------------------------------

@pytest.mark.parametrize("failing, code, written", [
    ("GRBoptimize", 10005, ["model.lp"]),
    ("GRBoptimize", -3, ["model.lp"]),
    ("GRBaddvars", 10003, []),
    ("GRBread", 10012, []),
    ("GRBgetdblattr", 10005, ["model.lp", "x.sol"]),
])
def test_library_errors_carry_code_and_message(fake, tmp_path, failing, code, written):
    client = GurobiClient()
    client.parameters.prmfile = str(tmp_path / "p.prm")
    client.write_model = str(tmp_path / "model.lp")
    client.write_solution = str(tmp_path / "x.sol")
    fake.script(f"fail {failing} {code}", "message the library says no")
    fake.clear()
    with pytest.raises(RuntimeError, match=f"^{code}: the library says no$"):
        client.solve(q(0))
    assert sorted(p.name for p in tmp_path.iterdir() if p.suffix in (".lp", ".sol")) == written
    assert fake.names()[-1] == "GRBfreemodel"


def test_files_are_written_around_the_run(fake, tmp_path):
    client = GurobiClient()
    client.write_model = str(tmp_path / "m.mps.gz")
    client.write_solution = str(tmp_path / "s.json")
    fake.clear()
    client.solve(q(0))
    names = [c[0] if c[0] != "GRBwrite" else c for c in fake.calls()]
    assert names.index(("GRBwrite", str(tmp_path / "m.mps.gz"))) < names.index("GRBoptimize")
    assert names.index("GRBoptimize-end") < names.index(("GRBwrite", str(tmp_path / "s.json"))) \
        < names.index("GRBgetintattr")
    client.write_model = ""
    client.write_solution = ""
    fake.clear()
    client.solve(q(0))
    assert "GRBwrite" not in fake.names()


def test_failing_free_is_a_warning(fake):
    fake.script("fail GRBfreemodel 10001", "message cannot free")
    with pytest.warns(RuntimeWarning, match="^10001: cannot free$"):
        result = GurobiClient().solve(q(0))
    assert len(result) == 1


# ---- tuning --------------------------------------------------------------------------------

def test_tuning_without_a_result_gives_none(fake, tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    fake.script("int TuneResultCount 0")
    fake.clear()
    assert GurobiClient().tune(q(0)) is None
    assert "GRBgettuneresult" not in fake.names() and "GRBwrite" not in fake.names()
    assert list(tmp_path.glob("*.prm")) == []


def test_tuning_writes_the_best_set_to_tune_file(fake, tmp_path):
    client = GurobiClient()
    client.parameters.tune_file = str(tmp_path / "best.prm")
    client.write_model = str(tmp_path / "never.lp")
    fake.script("int TuneResultCount 2")
    fake.clear()
    assert client.tune(q(0)) == str(tmp_path / "best.prm")
    assert fake.calls("GRBtunemodel", "GRBgettuneresult", "GRBwrite") == [
        ("GRBtunemodel",), ("GRBgettuneresult", 0), ("GRBwrite", str(tmp_path / "best.prm"))]
    assert (tmp_path / "best.prm").exists() and not (tmp_path / "never.lp").exists()
    assert "GRBoptimize" not in fake.names()


@pytest.mark.parametrize("suffix", ["", "/"])
def test_tuning_names_a_fresh_file_in_tmpdir(fake, tmp_path, monkeypatch, suffix):
    monkeypatch.setenv("TMPDIR", str(tmp_path) + suffix)
    fake.script("int TuneResultCount 1")
    first, second = GurobiClient().tune(q(0)), GurobiClient().tune(q(0))
    pattern = re.escape(str(tmp_path)) + r"/[0-9a-f]{4}(-[0-9a-f]{4}){3}\.prm"
    assert re.fullmatch(pattern, first) and re.fullmatch(pattern, second) and first != second
    assert os.path.exists(first) and os.path.exists(second)


def test_tuning_replaces_the_percent_signs_of_the_directory_too(fake, tmp_path, monkeypatch):
    # The whole joined path goes through the replacement, so "t%" stands for
    # one of the sixteen directories t0 .. tf.
    for digit in "0123456789abcdef%":
        (tmp_path / f"t{digit}").mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp_path / "t%"))
    fake.script("int TuneResultCount 1")
    path = GurobiClient().tune(q(0))
    pattern = re.escape(str(tmp_path)) + r"/t[0-9a-f]/[0-9a-f]{4}(-[0-9a-f]{4}){3}\.prm"
    assert re.fullmatch(pattern, path) and os.path.exists(path)
    assert list((tmp_path / "t%").iterdir()) == []


def test_tuning_into_a_missing_tmpdir_fails_after_the_run(fake, tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    fake.script("int TuneResultCount 1")
    fake.clear()
    with pytest.raises(RuntimeError):
        GurobiClient().tune(q(0))
    assert "GRBtunemodel" in fake.names()


@pytest.mark.parametrize("model, rows", [
    (lambda: ts.BinaryQuadraticModel(q(0), ts.constraint.less_equal(q(0) + q(1), 1.0)),
     ["GRBaddconstrs"]),
    (lambda: ts.IsingQuadraticModel(ts.IsingPoly({(0,): 1.0}),
                                    ts.constraint.equal_to(ts.IsingPoly({(0,): 1.0, (1,): 1.0}),
                                                           0.0)),
     []),
])
def test_tuning_models(fake, model, rows):
    fake.script("int TuneResultCount 0")
    fake.clear()
    assert GurobiClient().tune(model=model()) is None
    assert [c[0] for c in fake.calls("GRBaddconstrs", "GRBaddqconstr")] == rows
    with pytest.raises(TypeError):
        GurobiClient().tune(poly=q(0))
    with pytest.raises(TypeError):
        GurobiClient().solve(poly=q(0))


# ---- settings ------------------------------------------------------------------------------

MODEL_MESSAGE = ("Invalid file extension for saving the model: {}. Valid extensions are .mps, "
                 ".rew, .lp, or .rlp for writing the model itself, .dua or .dlp for writing the "
                 "dualized model (only pure LP).")
SOLUTION_MESSAGE = ("Invalid file extension for saving the solution: {}. Valid extensions are "
                    ".sol or .json.")


@pytest.mark.parametrize("owner, name, accepted, refused, message", [
    ("client", "write_model",
     ["", "model.lp", "m.rew", "m.dlp", "model.mps.gz", "model.rlp.7z", "model.dua.zip",
      "model.lp.bz2", ".mps", "dir.x/m.lp"],
     ["model.LP", "model.gz", "model", "model.txt", "out/", "model.lp.gz.gz", "m.lp/x"],
     MODEL_MESSAGE),
    ("client", "write_solution", ["s.sol", "s.json", "s.json.gz"], ["s.txt", "s.SOL"],
     SOLUTION_MESSAGE),
    ("parameters", "prmfile", ["best.prm", "dir/best.prm.gz", ".prm"], ["", "best.PRM"],
     'prmfile must have extension ".prm"'),
    ("parameters", "tune_file", ["best.prm", "dir/best.prm.gz"], ["", "best.PRM"],
     'tunefile must have extension ".prm"'),
])
def test_file_settings(owner, name, accepted, refused, message):
    client = GurobiClient()
    target = client if owner == "client" else client.parameters
    for path in accepted:
        setattr(target, name, path)
        assert getattr(target, name) == path
    kept = getattr(target, name)
    for path in refused:
        with pytest.raises(ValueError) as error:
            setattr(target, name, path)
        assert str(error.value) == message.format(path)
        assert getattr(target, name) == kept


@pytest.mark.parametrize("owner, name, extension", [
    ("client", "gurobi_path", ""), ("client", "write_model", ".lp"),
    ("client", "write_solution", ".sol"), ("parameters", "prmfile", ".prm"),
    ("parameters", "node_file_dir", ""), ("parameters", "logfile", ""),
    ("parameters", "tune_file", ".prm"),
])
def test_file_settings_refuse_a_nul_byte(owner, name, extension):
    # The system reads a path only up to its NUL, and so would read or write
    # another file. "p\0x" also fails the extension tests: the NUL is
    # refused first.
    client = GurobiClient()
    target = client if owner == "client" else client.parameters
    kept = getattr(target, name)
    for path in ["p\0x", "p\0x" + extension, "\0"]:
        with pytest.raises(ValueError, match=f"^{name} must not contain NUL$"):
            setattr(target, name, path)
        assert getattr(target, name) == kept


@pytest.mark.parametrize("name, good, bad, message", [
    ("time_limit", [0, 5, 2.5], [-0.001], "time_out must be >= 0"),
    ("tune_time_limit", [0], [-0.001], "time_out must be >= 0"),
    ("threads", [0, 8], [-1], "threads must be >=0"),
    ("node_file_start", [0], [-1], "node_file_start must be >=0"),
    ("mip_focus", [0, 3], [-1, 4], "mip_focus must be an integer between 0 and 3"),
    ("heuristics", [0, 1], [-0.1, 1.5], "heuristics must be between 0 and 1"),
    ("seed", [-2147483648, 2147483647], [], None),
])
def test_numeric_setting_bounds(name, good, bad, message):
    parameters = GurobiClient().parameters
    assert getattr(parameters, name) is None
    for value in good:
        setattr(parameters, name, value)
        assert getattr(parameters, name) == value
    for value in bad:
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            setattr(parameters, name, value)
        assert getattr(parameters, name) == good[-1]


@pytest.mark.parametrize("name, value", [
    ("seed", 2.5), ("seed", 4294967304), ("threads", 2147483648), ("mip_focus", -2147483649),
    ("threads", None), ("time_limit", None), ("prmfile", None), ("time_limit", "1"),
])
def test_setting_type_errors(name, value):
    parameters = GurobiClient().parameters
    with pytest.raises(TypeError):
        setattr(parameters, name, value)
    assert getattr(parameters, name) is None


def test_client_defaults_views_and_copies(fake):
    client = GurobiClient()
    assert client.write_model is None and client.write_solution is None
    assert client.num_bits == 2147483647
    with pytest.raises(TypeError):
        GurobiClient(1)
    for attribute in ("version", "num_bits", "parameters"):
        with pytest.raises(AttributeError):
            setattr(client, attribute, 1)
    with pytest.raises(ValueError, match="^gurobi_path is empty$"):
        client.gurobi_path = ""
    assert GurobiClient().gurobi_path == client.gurobi_path != ""

    parameters = client.parameters
    parameters.time_limit = 10
    assert client.parameters.time_limit == 10.0
    client.write_model = "a.lp"
    solver = ts.Solver(client)
    copy = solver.client
    assert copy.parameters.time_limit == 10.0 and copy.write_model == "a.lp"
    copy.parameters.time_limit = 1
    assert client.parameters.time_limit == 10.0
    del client
    assert parameters.time_limit == 10.0
    for cls in ("GurobiClientParameters", "GurobiClientResult", "GurobiClientResultTiming",
                "GurobiClientResultStatus"):
        with pytest.raises(TypeError):
            getattr(ts.client, cls)()


def test_docstrings():
    assert GurobiClient.__doc__ == "A class for using Gurobi client."
    assert GurobiClient.tune.__doc__.startswith("tune(*args, **kwargs)\nTune parameters")
    assert GurobiClient.solve.__doc__.startswith("solve(*args, **kwargs)\nSolves a given")
    assert "->" not in GurobiClient.tune.__doc__.splitlines()[0]
    assert ts.client.GurobiClientParameters.seed.__doc__.startswith("The random seed")
    assert ts.client.GurobiClientResultStatus.__doc__ == (
        "A class that provides information about the status of optimization.")


def test_version(fake):
    fake.script("version 12 0 1")
    assert GurobiClient().version == "12.0.1"


# ---- solve chains -----------------------------------------------------------------------

def si(*indices, coef=1):
    return ts.IsingIntPoly({tuple(indices): coef})


@pytest.mark.parametrize("solve, rows, values", [
    # An integer constraint alone: its own model, integer rows.
    (lambda s: s.solve(ts.constraint.less_equal(qi(0) + qi(1) + 2, 3)),
     [("GRBaddconstrs", "<", [1.0])], {0, 1}),
    # Ising models hand their constraints over as penalties in the objective.
    (lambda s: s.solve(ts.IsingIntQuadraticModel(si(0, 1), ts.constraint.equal_to(si(0) + si(1), 0))),
     [], {-1, 1}),
    (lambda s: s.solve(ts.IsingPoly({(0, 1): 1.0})), [], {-1, 1}),
], ids=["integer-constraint", "ising-int-model", "ising-poly"])
def test_solver_chains(fake, solve, rows, values):
    fake.script("x 1 0")
    fake.clear()
    solver = ts.Solver(GurobiClient())
    solve(solver)
    assert [(c[0], c[6], c[7]) for c in fake.calls("GRBaddconstrs") if c[1] > 0] + \
        fake.calls("GRBaddqconstr") == rows
    [solution] = solver.logical_result
    assert set(solution.values) == values
