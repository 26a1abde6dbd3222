"""No crash when Python code runs inside a call.

The module's every family is used under Python's debug allocator (freed
Python memory refilled, so that a read of it goes wrong visibly), and the
table of hostile operands in hostile_cases.py runs in child processes: each
case must end with an answer or an exception, never with a signal, a
sanitizer report, a hang or a runaway. Under scripts/sanitize.sh the same
children run against the sanitized module (and Python objects through
malloc, so that the sanitizer sees them too)."""

import os
import subprocess
import sys
import textwrap

import pytest

import hostile_cases

FAMILIES = textwrap.dedent(
    r'''
    import os, tempfile
    import numpy as np
    import tessary as ts
    import tessary_qaoa.runners
    from tessary import constraint as cn
    from tessary.client import QulacsClient

    for prefix in ("Binary", "BinaryInt", "Ising", "IsingInt"):
        P, G = getattr(ts, prefix + "Poly"), getattr(ts, prefix + "SymbolGenerator")
        Array, Matrix = getattr(ts, prefix + "PolyArray"), getattr(ts, prefix + "Matrix")
        Model, Constraints = getattr(ts, prefix + "QuadraticModel"), getattr(ts, prefix + "Constraints")
        hot = 1 if prefix.startswith("Binary") else 0  # a sum 2 or 4 variables take (spins: an even one)
        q = G().array(3, 4)
        p = q.sum() + 1
        r = (p * p - 2 * p) ** 2
        assert r.count() > 10 and r == P(r.asdict())
        assert (7 - p).constant() == 6 and r.decode([1] * 12) == r.replace({i: 1 for i in range(12)})
        assert p.change_variables(lambda i: i + 20).max_index() == 31
        p.to_Ising() if prefix.startswith("Binary") else p.to_Binary()
        for level, a in enumerate([q, q[::-1], q[::-1][:, ::-1], q[::-1][:, ::-1][::-1]]):
            b = (a * a + a - 1) ** 2
            b += a
            assert b.shape == (3, 4) and len(b.tolist()) == 3 and str(b) and list(iter(b))
            assert b.sum().count() == b.sum(axis=(0, 1)).count()
            assert (b == b).all() and b.reshape(4, 3).transpose().roll(1).diagonal().size == 3
            assert a.copy().flatten().size == 12 and b.decode({i: 1 for i in range(12)}).shape == (3, 4)
            assert ts.einsum("ij,kj->ik", a, a).shape == (3, 3)
            row = (a if level < 3 else a.copy())[0]  # the deepest view has no row views
            for f in (ts.sum_poly, ts.product, ts.pair_sum):
                f(row)
            if prefix.startswith("Binary"):
                for f in (ts.union, ts.intersection, ts.symmetric_difference):
                    f(row)
                    f(list(row))
                    f(range(4), lambda i: row[i])
                assert (a | row).shape == (a ^ True).shape == (~a).shape == (3, 4)
            cn.equal_to(row, hot)
            cn.less_equal(a, 5)
        assert ts.gen_symbols(P, 2, 2).shape == (2, 2) and ts.SymbolGenerator(P).array(3).size == 3
        m = Matrix([[1, 2, 3], [0, 4, 5], [0, 0, 6]])
        m2 = Matrix(np.triu(np.arange(9).reshape(3, 3) + 1).astype(np.float64))
        assert m == [[1, 2, 3], [0, 4, 5], [0, 0, 6]] and m != m2 and m == np.array(m.to_numpy())
        assert (m + m2 - m).size() == 3 and m.to_Poly().count() == 6
        m.evaluate([1, 1, 1])
        m.evaluate(np.array([1.0, 1.0, 1.0]))
        assert ts.convert_to_matrix(p * p, 12)[0].size() == 12 and (p * p).to_Matrix()[0].size() == 12
        m.resize(4)
        assert m.size() == 4 and m[0, 2] == 3
        x = q.flatten()
        terms = Constraints([cn.one_hot(x[0] + x[1] + x[2]) * 2, cn.less_equal(x[3] + 2 * x[4] + x[5], 2) * 1])
        terms += cn.clamp(x[6] + x[7] + x[8], 1, 2)
        terms.extend(Constraints([cn.greater_equal(x[9] + x[10], 1) * 1]))
        assert len(terms) == 4 and len(terms[1:3]) == 2 and str(terms)
        model = Model(r, terms)
        model += cn.equal_to(x[11] + x[0], hot)
        assert model.logical_model_poly.count() and model.logical_model_matrix[0].size()
        assert model.logical_mapping and len(model.check_constraints([0] * 100)) == 5
        ref = model.input_constraints[0]
        ref *= 3
        assert ref[1] == 6 and ref[0].is_satisfied([1, 0, 0] + [0] * 9)
        client = QulacsClient()
        client.parameters.reps, client.parameters.shots = 1, 200
        solver = ts.Solver(client)
        one = Constraints([cn.equal_to(q[0][0] + q[0][1], hot) * 1])
        result = solver.solve(Model(q[0][0] * q[0][1] - q[0][2], one))
        assert len(solver.logical_result) >= 1 and len(result) <= len(solver.logical_result)
        if prefix == "Binary":
            fd, path = tempfile.mkstemp(suffix=".lp")
            os.close(fd)
            try:
                ts.save_lp(model, path)
                loaded, names = ts.load_lp(path)
                assert names and loaded.logical_model_poly.count()
                ts.save_qplib(loaded, path)
                assert ts.load_qplib(path)[0].logical_model_poly.count()
            finally:
                os.unlink(path)
    print("ok")
    '''
)


def test_every_family_under_the_debug_allocator():
    env = hostile_cases.child_environment()
    env["PYTHONMALLOC"] = "malloc" if hostile_cases.under_asan() else "debug"
    child = subprocess.run([sys.executable, "-c", FAMILIES], capture_output=True, text=True, env=env,
                           timeout=600)
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.strip() == "ok"
    assert hostile_cases.sanitizer_report(child.stderr) is None, child.stderr[-3000:]


def shown(record):
    text = f"{record['case']}: {record['outcome']}"
    if record.get("report"):
        text += "\n      " + "\n      ".join(record["report"][1][:4])
    elif record.get("error"):
        text += f" ({record['error']})"
    return text


@pytest.mark.parametrize("group", hostile_cases.group_names(), ids=lambda group: group.replace(" ", "-"))
def test_hostile_operands(group):
    results = hostile_cases.run_group(group)
    assert len(results) == len(hostile_cases.cases_of(group))
    bad = hostile_cases.failures(results)
    if bad:
        pytest.fail(f"{len(bad)} of {len(results)} cases fail:\n  " + "\n  ".join(shown(r) for r in bad[:40]),
                    pytrace=False)
