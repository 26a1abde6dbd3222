"""NumPy arrays as operands of the polynomial arrays, and einsum."""

import numpy as np
import pytest

import tessary
from families import FAMILIES
from tessary import BinaryPolyArray

# The native types, then those read through a native copy: float16, long
# double and the other byte order.
DTYPES = [np.float64, np.int64, np.float32, np.uint64, np.bool_, np.int8, np.int16, np.int32, np.uint8,
          np.uint16, np.uint32, np.float16, np.longdouble, ">f8", ">i8", ">f4", ">u4", ">i2", ">f2"]


def numbers(a):
    return a.numpy()


def variables(*shape, start=0):
    return tessary.BinarySymbolGenerator(start).array(*shape)


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).str)
@pytest.mark.parametrize(
    "layout",
    [
        lambda n: n,
        lambda n: np.asfortranarray(n),
        lambda n: n[::-1, ::-1],
        lambda n: n[:, ::2],
        lambda n: n.T,
        lambda n: np.broadcast_to(n[0], (3, n.shape[1])),
    ],
    ids=["C", "F", "reversed", "strided", "transposed", "broadcast"],
)
def test_numpy_conversion(dtype, layout):
    source = layout(np.arange(12).reshape(3, 4).astype(dtype))
    a = BinaryPolyArray(source)
    assert a.shape == source.shape
    assert np.array_equal(numbers(a), source.astype(np.float64))


def test_numpy_values():
    assert numbers(BinaryPolyArray(np.array([1e-11, 2.5, np.nan])))[:2].tolist() == [0.0, 2.5]
    assert str(BinaryPolyArray(np.array([1e-11]))[0]) == "0"
    assert numbers(BinaryPolyArray(np.array([2**64 - 1], dtype=np.uint64)))[0] == 2.0**64
    assert numbers(BinaryPolyArray(np.array([True, False]))).tolist() == [1.0, 0.0]
    assert numbers(BinaryPolyArray(np.array([2**31]))).tolist() == [2.0**31]
    assert numbers(BinaryPolyArray(np.float32(0.1) * np.ones(1, np.float32)))[0] == float(np.float32(0.1))
    assert BinaryPolyArray(np.zeros((2, 0, 3), np.int32)).shape == (2, 0, 3)
    packed = np.zeros(3, dtype=[("a", np.int8), ("b", np.float64)])
    packed["b"] = [1.5, 2.5, 3.5]
    assert numbers(BinaryPolyArray(packed["b"])).tolist() == [1.5, 2.5, 3.5]


def test_other_element_types_are_read_as_lists():
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly"):
        BinaryPolyArray(np.ones(2, dtype=np.complex128))


# Values that float16, float32 and Python floats hold exactly: a quarter, the
# float16 nearest 0.1 (0.0999755859375), a negative one and a subnormal; and
# whole ones, which the integer families take.
HALVES = [[4.25, float(np.float16(0.1))], [-1.5, 2.0**-24]]
WHOLE = [[4.0, 300.0], [-2.0, 0.0]]


def array(dtype):
    return lambda v: np.array(v, dtype=dtype)


def items(f):
    return lambda v: [[f(x) for x in row] for row in v]


# The forms of the same values: NumPy arrays of every real type and byte
# order, and lists of NumPy scalars; integer ones for whole values.
REAL_FORMS = {
    "float16": array(np.float16), ">f2": array(">f2"), "float32": array(np.float32), ">f4": array(">f4"),
    ">f8": array(">f8"), "long double": array(np.longdouble), "float32 items": items(np.float32),
    "float16 items": items(np.float16), "long double items": items(np.longdouble),
}
INTEGER_FORMS = {">i2": array(">i2"), ">i8": array(">i8"), "int64 items": items(lambda x: np.int64(x)),
                 "int16 items": items(lambda x: np.int16(x))}


def assigned(a, v):
    a[...] = v
    return a


def outcome(form):
    try:
        return str(form())
    except ValueError as e:
        return f"ValueError: {e}"


@pytest.mark.parametrize("fam", FAMILIES, ids=repr)
@pytest.mark.parametrize("values, forms", [(HALVES, REAL_FORMS), (WHOLE, {**REAL_FORMS, **INTEGER_FORMS})],
                         ids=["fractions", "whole"])
@pytest.mark.parametrize(
    "form",
    [
        lambda fam, v: fam.array(v),
        lambda fam, v: fam.variables(2, 2) + v,
        lambda fam, v: fam.variables(2, 2) - v,
        lambda fam, v: fam.variables(2, 2) * v,
        lambda fam, v: fam.variables(2, 2).__iadd__(v),
        lambda fam, v: assigned(fam.variables(2, 2), v),
        lambda fam, v: tessary.einsum("ij,jk->ik", fam.variables(2, 2), v),
    ],
    ids=["constructor", "+", "-", "*", "+=", "setitem", "einsum"],
)
def test_numbers_are_read_by_their_values(fam, values, forms, form):
    # As lists of the same Python numbers are read: exactly, and by the
    # integer families under the rule for every other float.
    expected = outcome(lambda: form(fam, values))
    got = {name: outcome(lambda: form(fam, make(values))) for name, make in forms.items()}
    assert got == dict.fromkeys(forms, expected)
    if values is HALVES and not fam.integer:
        assert "0.0999756" in expected and "5.96046e-08" in expected


def test_numpy_operands_of_operators():
    a = variables(2, 3)
    assert numbers((a * 0) + np.arange(3)).tolist() == [[0, 1, 2]] * 2
    assert numbers((a * 0 + 6) / np.array([[1.0], [2.0]])).tolist() == [[6] * 3, [3] * 3]
    a[...] = np.ones((2, 3), order="F")
    assert numbers(a).tolist() == [[1.0] * 3] * 2


# ---- einsum -------------------------------------------------------------------------------

EINSUM_CASES = [
    ("ij,jk->ik", [(2, 3), (3, 4)]),
    ("ij->ji", [(2, 3)]),
    ("ij->ij", [(2, 3)]),
    ("i,j->ij", [(3,), (4,)]),
    ("i,i->i", [(3,), (3,)]),
    ("i,i", [(3,), (3,)]),
    ("ij", [(2, 3)]),
    ("ij->", [(2, 3)]),
    ("ii", [(3, 3)]),
    ("ii->i", [(3, 3)]),
    ("ijk,jl->lik", [(2, 3, 2), (3, 4)]),
    ("ij,ki,kj->", [(3, 3), (4, 3), (4, 3)]),
]


@pytest.mark.parametrize("subscripts, shapes", EINSUM_CASES)
@pytest.mark.parametrize("poly_operand", [0, -1])
def test_einsum_matches_numpy(subscripts, shapes, poly_operand):
    rng = np.random.default_rng(len(subscripts))
    operands = [rng.integers(-5, 6, size=s).astype(np.float64) for s in shapes]
    # Without an arrow every label is summed (no implicit output).
    expected = np.einsum(subscripts if "->" in subscripts else subscripts + "->", *operands)
    mixed = list(operands)
    # One operand is a polynomial array (the variant is chosen from it), the
    # others stay NumPy arrays or nested lists.
    mixed[poly_operand] = BinaryPolyArray(operands[poly_operand])
    for i, op in enumerate(mixed):
        if i != poly_operand % len(mixed) and i % 2:
            mixed[i] = op.tolist()
    result = tessary.einsum(subscripts, *mixed)
    got = float(result) if np.ndim(expected) == 0 else numbers(result)
    assert np.array_equal(got, expected)


def test_einsum_with_views_and_variables():
    x = variables(2, 3)
    result = tessary.einsum("ij,ij->", x.T.T, np.arange(6).reshape(2, 3))
    assert str(result) == "q_1 + 2 q_2 + 3 q_3 + 4 q_4 + 5 q_5"
    assert str(tessary.einsum("i,i", variables(2), variables(2))) == "q_0 + q_1"
    assert str(tessary.sum_poly("i->", variables(2))) == "q_0 + q_1"
    scalar = BinaryPolyArray(())
    scalar[()] = 2 * variables(1)[0]
    assert [str(p) for p in tessary.einsum(",i->i", scalar, variables(2, start=1))] == ["2 q_0 q_1", "2 q_0 q_2"]
    outer = tessary.einsum("i,j->ij", variables(2), variables(2, start=2).view())
    assert type(outer) is BinaryPolyArray and str(outer[1, 0]) == "q_1 q_2"


@pytest.mark.parametrize(
    "subscripts, operands, error, message",
    [
        ("ij->iji", [(2, 3)], ValueError, "^einstein sum subscripts string includes output subscript 'i' multiple times$"),
        ("ijk", [(2, 3)], ValueError, "^dimension of array does not match the number of indices in equation$"),
        ("i j", [(2, 3)], ValueError, "^dimension of array does not match the number of indices in equation$"),
        ("ii", [(2, 3)], ValueError, "^operands could not be broadcast together with remapped shapes$"),
        ("i,i->i", [(1,), (3,)], ValueError, "^operands could not be broadcast together with remapped shapes$"),
        ("i", [(2,), (2,)], ValueError, "^more operands provided to einstein sum function than specified in the subscripts string$"),
        ("i,j", [(2,)], ValueError, "^fewer operands provided to einstein sum function than specified in the subscripts string$"),
        ("ij,", [(2, 3)], ValueError, "^fewer operands provided"),
        ("i", [(0,)], ValueError, "remapped shapes"),
    ],
)
def test_einsum_errors(subscripts, operands, error, message):
    arrays = [BinaryPolyArray(np.ones(s)) for s in operands]
    with pytest.raises(error, match=message):
        tessary.einsum(subscripts, *arrays)


def test_einsum_operand_errors():
    with pytest.raises(RuntimeError, match="^operand is not polynomial array. Maybe numpy einsum should be called.$"):
        tessary.einsum("i", np.ones(2))
    with pytest.raises(ValueError, match="^operand is not iterable object$"):
        tessary.einsum("i,", variables(2), 3)
    assert tessary.einsum("i->ik", variables(3)).shape == (3, 0)


def test_list_operands_do_not_import_numpy():
    # A program that never uses NumPy must not pay for importing it.
    import subprocess
    import sys

    code = (
        "import sys, tessary as ts\n"
        "q = ts.gen_symbols(ts.BinaryPoly, 2, 2)\n"
        "p = ts.einsum('ij,ij->', [[1, 2], [3, 4]], q)\n"
        "assert str(p) == 'q_0 + 2 q_1 + 3 q_2 + 4 q_3', str(p)\n"
        "assert 'numpy' not in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)
