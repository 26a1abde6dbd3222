"""The polynomial arrays and their three view classes: one suite,
parametrised over the level (0 is the array itself) and, where the
behaviour is shared, over the four families (`fam`). What only real
coefficients do runs on BinaryPolyArray; what the other families change is in
test_array_variants.py."""

import gc
import math
import operator
import re

import numpy as np
import pytest

import tessary
from tessary import BinaryPoly, BinaryPolyArray
from families import BINARY, FAMILIES, at_level, leveled

LEVELS = [0, 1, 2, 3]
CLASSES = BINARY.classes
DEEP = "Nested array view too deep"
variables = BINARY.variables


def text(p):
    return str(p).replace("s_", "q_")


def texts(obj):
    """Element texts in row-major order; Ising variables (s_i) read as q_i, so
    that one expectation serves every family."""
    return [str(p).replace("s_", "q_") for p in np.asarray(obj.tolist(), dtype=object).ravel()]


def same(a, b):
    assert a.shape == b.shape
    assert np.all(a == b)


@pytest.fixture(params=LEVELS, ids=lambda level: f"level{level}")
def level(request):
    return request.param


@pytest.fixture(params=FAMILIES, ids=repr)
def fam(request):
    return request.param


# ---- construction (the array) ------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, shape",
    [
        ((), {}, ()),
        (((),), {}, ()),
        ((3,), {}, (3,)),
        (((3,),), {}, (3,)),
        ((), {"shape": (3,)}, (3,)),
        ((2, 0), {}, (2, 0)),
        (((2, 3),), {}, (2, 3)),
        (([2, 3],), {}, (2,)),
        (([[1, 2], [3, 4]],), {}, (2, 2)),
        (([],), {}, (0,)),
        (([[], []],), {}, (2, 0)),
        (((x for x in [1.5, 2.5]),), {}, (2,)),
    ],
)
def test_construction_shapes(args, kwargs, shape):
    a = BinaryPolyArray(*args, **kwargs)
    assert a.shape == shape
    assert a.size == int(np.prod(shape))


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((-1,), {}, OverflowError, r"^extent -1 is out of range \(0 to 18446744073709551615\)$"),
        ((2.0,), {}, RuntimeError, "Unable to cast"),
        ((), {"shape": [2, 3]}, TypeError, None),
        (([True],), {}, ValueError, "^Cannot cast an element of list to Poly: True$"),
        (([np.True_],), {}, ValueError, "^Cannot cast an element of list to Poly: True$"),
        ((["ab"],), {}, ValueError, "^Cannot cast an element of list to Poly: ab$"),
        (("ab",), {}, ValueError, "^Cannot cast an element of list to Poly: ab$"),
        (([b"ab"],), {}, ValueError, "Cannot cast an element of list to Poly: "),
        (([2**31],), {}, OverflowError, "^list element 2147483648 is out of range"),
        (([np.int64(2**31)],), {}, OverflowError, "^list element 2147483648 is out of range"),
        # Ragged nestings are refused instead of being flattened.
        (([[1, 2], [3]],), {}, ValueError, "unequal lengths"),
        (([[1, 2], 3],), {}, ValueError, "unequal lengths"),
        (([[], [1]],), {}, ValueError, "unequal lengths"),
        (([[1, [2]], [3, 4]],), {}, ValueError, "unequal lengths"),
        ((2**64,), {}, OverflowError, "^extent 18446744073709551616 is out of range"),
        ((2**32, 2**32), {}, ValueError, "array too big"),
        # Empty shapes are checked too: their strides must still be held.
        ((0, 2**32, 2**32), {}, ValueError, "array too big"),
        ((2**32, 0, 2**32), {}, ValueError, "array too big"),
        ((2**63,), {}, ValueError, "array too big"),
    ],
)
def test_construction_errors(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        BinaryPolyArray(*args, **kwargs)


def test_huge_empty_shapes_keep_exact_strides():
    a = BinaryPolyArray(0, 2**31, 2**31)
    assert (a.shape, a.strides, a.size) == ((0, 2**31, 2**31), (2**62, 2**31, 1), 0)
    with pytest.raises(ValueError, match="array too big"):  # no NumPy array can describe it
        a.numpy()
    with pytest.raises(ValueError, match="array too big"):
        tessary.gen_symbols(BinaryPoly, 0, 2**40, 2**40)


def test_self_containing_list_is_refused():
    items = []
    items.append(items)
    with pytest.raises(ValueError, match="contains itself"):
        BinaryPolyArray(items)


def test_construction_copies():
    q = variables(1)[0]
    a = BinaryPolyArray([0.5, q])
    q += 1
    assert texts(a) == ["0.5", "q_0"]
    b = BinaryPolyArray(a)
    b[0] = 7
    assert texts(a) == ["0.5", "q_0"]


def test_view_classes_have_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined"):
        tessary.BinaryPolyArrayView1()
    assert tessary.MAX_VIEW_NEST_DEPTH == 3
    assert tessary.newaxis is None


# ---- attributes ------------------------------------------------------------------


def test_attributes(fam, level):
    a = at_level(fam.variables(2, 3), level)
    assert type(a) is fam.classes[level]
    assert (a.size, a.ndim, a.shape, a.isview) == (6, 2, (2, 3), level != 0)
    assert a.itemsize > 0
    with pytest.raises(AttributeError):
        a.something = 1
    with pytest.raises(TypeError):
        hash(a)
    assert a.__array_priority__ == 10


def test_array_strides_and_shape_assignment():
    a = variables(2, 1, 3)
    assert a.strides == (3, 0, 1)
    assert a.T.strides == (1, 0, 3)
    b = variables(2, 3)
    before = b.view()
    b.shape = [3, -1]
    assert b.shape == (3, 2)
    assert before.shape == (2, 3) and texts(before) == [f"q_{i}" for i in range(6)]
    for shape, message in [([4], "Negative axis size"), ([3], "Cannot reshape"), ([], "Cannot reshape")]:
        with pytest.raises(RuntimeError, match=message):
            b.shape = shape
    assert b.shape == (3, 2)


@pytest.mark.parametrize("view_level", [1, 2, 3])
def test_view_shape_is_read_only(view_level):
    with pytest.raises(AttributeError):
        at_level(variables(2, 3), view_level).shape = (3, 2)


def test_data_is_own_first_element(level):
    obj, owner = leveled(variables(3, 4), level)
    if level < 3:
        v = obj[1:, 2:]
        assert str(v.data) == "q_6"  # the view's own first element
        data = v.data
        data += 1.0
        assert str(owner()[1, 2]) == "q_6 + 1"
    empty = at_level(variables(0), level)
    assert empty.data is None


# ---- transposition, views and nesting ------------------------------------------


def test_transpose(fam, level):
    a = at_level(fam.variables(2, 3), level)
    t = a.T
    assert t.shape == (3, 2)
    assert text(t[2, 1]) == text(a[1, 2])
    for other in (a.transpose(), a.transpose((1, 0)), a.transpose(1, 0), a.transpose(axes=(1, 0))):
        same(other, t)
    if level < 3:
        assert type(t) is fam.classes[level + 1]
    else:
        assert type(t) is fam.array


@pytest.mark.parametrize(
    "axes, message",
    [((0,), "Permutation does not have the same size as shape"), ((0, 2), "Permutation contains wrong axis"),
     ((-1, 0), "Permutation contains wrong axis"), ((1, 1), "repeated axis")],
)
def test_transpose_errors(fam, level, axes, message):
    with pytest.raises(RuntimeError, match=message):
        at_level(fam.variables(2, 3), level).transpose(axes)


def test_nesting_ends_at_the_third_level(fam):
    a = fam.variables(2, 2, 2, 2, 2)
    chain = [a[0], a[0][0], a[0][0][0]]
    assert [type(v) for v in chain] == [fam.classes[1], fam.classes[2], fam.classes[3]]
    with pytest.raises(RuntimeError, match=DEEP):
        chain[2][0]
    assert text(chain[2][(1, 1)]) == "q_3"
    with pytest.raises(RuntimeError, match=DEEP):
        a.view().view().view().view()


def test_views_write_through_and_deepest_transpose_copies(fam):
    a = fam.variables(2, 3)
    a.view()[0, 0] = 5
    assert text(a[0, 0]) == "5"
    deep_t = a.T.T.T.T
    assert type(deep_t) is fam.array
    deep_t[0, 0] = 9
    assert text(a[0, 0]) == "5"
    a.T.T[1, 1] = 8
    assert text(a[1, 1]) == "8"


def test_views_outlive_their_owners():
    v = variables(2, 3).T
    w = variables(2, 3).view().view()[1]
    gc.collect()
    assert texts(v) == ["q_0", "q_3", "q_1", "q_4", "q_2", "q_5"]
    assert texts(w) == ["q_3", "q_4", "q_5"]
    data = variables(2).view().data
    items = list(variables(3).view())
    rows = list(variables(2, 2))
    gc.collect()
    data += 1.0
    items[2] += 1.0
    assert str(data) == "q_0 + 1" and str(items[2]) == "q_2 + 1"
    assert [texts(r) for r in rows] == [["q_0", "q_1"], ["q_2", "q_3"]]


# ---- indexing -------------------------------------------------------------------------


def test_element_access(fam, level):
    a = at_level(fam.variables(2, 3), level)
    assert text(a[1, 2]) == "q_5" and text(a.__getitem__(1, 2)) == "q_5"
    assert text(a[-1, -3]) == "q_3"
    element = a[0, 0]
    element += 1
    assert text(a[0, 0]) == "q_0"
    assert len(a) == 2
    if level < 3:
        assert texts(a[1]) == ["q_3", "q_4", "q_5"]
        assert texts(a[:, 1]) == ["q_1", "q_4"]
        assert a[None, 0].shape == (1, 3)
        assert a[..., None].shape == (2, 3, 1)
        assert texts(a[::-1, ::2]) == ["q_3", "q_5", "q_0", "q_2"]
    else:
        for key in (1, (slice(None), 1), slice(1)):
            with pytest.raises(RuntimeError, match=DEEP):
                a[key]


@pytest.mark.parametrize(
    "key, error, message",
    [
        ((5, 0), IndexError, "^index 5 is out of bounds for axis 0 with size 2$"),
        ((0, -4), IndexError, "^index -4 is out of bounds for axis 1 with size 3$"),
        ((None, 0, 10), IndexError, "^index 10 is out of bounds for axis 1 with size 3$"),
        ((0, 0, 0), IndexError, "^too many indices for array: array is 2-dimensional, but 3 were indexed$"),
        ((0, ..., ...), IndexError, r"^an index can only have a single ellipsis \('\.\.\.'\)$"),
        ((2**40,), ValueError, "^Invalid index/slice$"),
        ((1.5,), ValueError, "^Invalid index/slice$"),
        (([0, 1],), ValueError, "^Invalid index/slice$"),
        ((slice(1, 2, 0),), ValueError, "^slice step cannot be zero$"),
        ((slice(1.5, None, 0),), ValueError, "^Invalid index/slice$"),
        (None, TypeError, None),
        (1.0, TypeError, None),
        (2**40, TypeError, None),
        ([0, 1], TypeError, None),
    ],
)
def test_index_errors(fam, level, key, error, message):
    a = at_level(fam.variables(2, 3), level)
    with pytest.raises(error, match=message):
        a[key]


def test_integer_forms_and_zero_dimensional_arrays():
    a = variables(3)
    with pytest.raises(IndexError, match="^IndexError: too many indices for array: array is 1-dimensional, but 2 were indexed$"):
        a.__getitem__(0, 0)
    with pytest.raises(IndexError, match="^too many indices for array: array is 1-dimensional, but 2 were indexed$"):
        a[0, 0]
    assert str(a[0, None]) == "q_0" and str(a[..., 0]) == "q_0"
    scalar = variables()
    assert scalar.shape == () and str(scalar[()]) == "q_0" and len(scalar) == 0
    with pytest.raises(IndexError, match="array is 0-dimensional, but 1 were indexed"):
        scalar[0]
    assert str(scalar.tolist()) == "q_0"  # the element itself, not []


# ---- assignment ------------------------------------------------------------------------


def test_setitem(level):
    a, owner = leveled(variables(3, 4), level)
    base = owner()
    a[1] = 7
    base = owner()
    assert texts(base[1]) == ["7"] * 4
    a[0, 2] = 2.5
    assert str(owner()[0, 2]) == "2.5"
    a[:, 0] = variables(3, start=100)
    assert [str(owner()[i, 0]) for i in range(3)] == ["q_100", "q_101", "q_102"]
    a[...] = [[1, 2, 3, 4]]
    assert texts(owner()) == ["1", "2", "3", "4"] * 3
    a[...] = 1e-11
    assert texts(owner()) == ["0"] * 12


@pytest.mark.parametrize(
    "value_shape, region, error",
    [
        ((1, 1), (slice(None), slice(0, 3)), None),
        ((3,), (slice(None), slice(0, 3)), None),
        ((2,), (0, slice(0, 3)), "Incompatible dimension of arrays"),
        ((2, 3), (0, slice(0, 3)), "Broadcast shape has fewer elements than original expression."),
        ((0,), (0, slice(0, 1)), None),
        ((3, 2), (slice(0, 2), slice(0, 3)), "Incompatible dimension of arrays"),
    ],
)
def test_setitem_broadcast(fam, level, value_shape, region, error):
    base = fam.variables(2, 4)
    value = at_level(fam.variables(*value_shape, start=50), level)
    before = texts(base)
    if error:
        with pytest.raises(RuntimeError, match=error):
            base[region] = value
        assert texts(base) == before
    else:
        base[region] = value


def test_setitem_overlap_and_errors():
    a = variables(4)
    a[1:] = a[:-1]
    assert texts(a) == ["q_0", "q_0", "q_1", "q_2"]
    with pytest.raises(TypeError):
        a[0] = None
    with pytest.raises(IndexError, match="^the number of arguments exceeds the dimension of array$"):
        a[None, 0] = variables(1)
    a[None, 0] = 3
    assert str(a[0]) == "3"
    scalar = variables()
    with pytest.raises(IndexError, match="exceeds the dimension"):
        scalar[0] = variables(2)


@pytest.mark.parametrize("value", [5, [5, 6, 7, 8]], ids=["number", "list"])
def test_explicit_setitem_returns_the_next_level(fam, level, value):
    b, owner = leveled(fam.variables(3, 4), level)
    region = b.__setitem__(1, value)
    if level < 3:
        assert type(region) is fam.classes[level + 1]
        assert texts(region) == texts(owner()[1])
        region[0] = 9  # the region writes through
        assert text(owner()[1, 0]) == "9"
    else:
        assert region is None
    assert texts(owner()[1])[1] in ("5", "6")
    element = b.__setitem__((0, 2), 6)
    assert type(element) is fam.poly and str(element) == "6"
    b[0, 2] = 7
    assert str(element) == "6"  # a copy of the element written


def test_explicit_setitem_chain_stops_at_the_third_level():
    a = variables(2, 2, 2, 2)
    chain = [a.__setitem__(0, 1)]
    while len(chain) < 3:
        chain.append(chain[-1].__setitem__(0, len(chain) + 1))
    assert [type(v) for v in chain] == [CLASSES[1], CLASSES[2], CLASSES[3]]
    assert chain[2].__setitem__(slice(None), 4) is None
    assert texts(a[0, 0, 0]) == ["4", "4"] and texts(a[1, 0, 0]) == ["q_8", "q_9"]


# ---- element-wise operators --------------------------------------------------------------


def test_arithmetic(level):
    a = at_level(variables(2, 3), level)
    assert texts(a + 2.5)[0] == "q_0 + 2.5"
    assert texts(3 - a)[0] == "- q_0 + 3"
    assert texts(a - a) == ["0"] * 6
    assert texts(a * 0) == ["0"] * 6
    assert texts(2 * a)[1] == "2 q_1"
    assert texts(a * a) == texts(a)  # x * x == x
    assert texts(a + True)[0] == "q_0 + 1"
    assert texts(a + 2**40)[0] == "q_0 + 1.09951e+12"
    row = variables(3, start=10)
    assert (a + row).shape == (2, 3)
    assert texts(a + [[1], [2]])[3] == "q_3 + 2"
    assert type(a + 1) is BinaryPolyArray
    with pytest.raises(RuntimeError, match="Incompatible dimension of arrays, compile in DEBUG for more info"):
        a + variables(2)
    with pytest.raises(TypeError):
        a + None
    assert texts(-a)[0] == "- q_0" and texts(+a) == texts(a)


def test_numpy_on_the_left():
    a = variables(3)
    assert texts(np.arange(3) - a) == ["- q_0", "- q_1 + 1", "- q_2 + 2"]
    assert texts(np.arange(3) * a) == ["0", "q_1", "2 q_2"]
    assert (np.arange(3) == a).tolist() == [False, False, False]


# A polynomial on the left of an array, view or NumPy array: the array answers
# element by element, exactly as the mirrored expression does; lists and
# tuples stay single terms (test_poly.py).
ON_THE_LEFT = {
    "+": (operator.add, operator.iadd, lambda a, p: a + p),
    "-": (operator.sub, operator.isub, lambda a, p: -(a - p)),
    "*": (operator.mul, operator.imul, lambda a, p: a * p),
    "&": (operator.and_, operator.iand, lambda a, p: a & p),
    "|": (operator.or_, operator.ior, lambda a, p: a | p),
    "^": (operator.xor, operator.ixor, lambda a, p: a ^ p),
}


@pytest.mark.parametrize(
    "fam, symbol",
    [(f, s) for f in FAMILIES for s in ON_THE_LEFT if f.binary or s in "+-*"],
    ids=lambda v: getattr(v, "name", v),
)
@pytest.mark.parametrize("shape", [(2, 3), (1,)], ids=str)
def test_polynomial_on_the_left(fam, level, symbol, shape):
    plain, in_place, mirrored = ON_THE_LEFT[symbol]
    a = at_level(fam.variables(*shape) * 3 + 1, level)
    p = fam.variables(1, start=10)[0] * 2 - 1
    before = str(p)
    result = plain(p, a)
    assert type(result) is fam.array
    assert texts(result) == texts(mirrored(a, p))
    # In place, the polynomial hands the array back too: p = p op a.
    q = in_place(p, a)
    assert type(q) is fam.array and texts(q) == texts(result)
    assert str(p) == before
    # A NumPy array answers with NumPy's own element-wise result, on either side.
    n = np.arange(1, 1 + a.size).reshape(shape) % 3
    for r, expected in ((plain(p, n), [plain(p, e) for e in n.ravel().tolist()]),
                        (plain(n, p), [plain(e, p) for e in n.ravel().tolist()]),
                        (in_place(p, n), [plain(p, e) for e in n.ravel().tolist()])):
        assert type(r) is np.ndarray and r.dtype == object and r.shape == shape
        assert [str(e) for e in r.ravel()] == [str(e) for e in expected]
    assert str(p) == before


COMPARED = [[2, 1, 2], [0, 2, -2]]


@pytest.mark.parametrize("compare", [operator.eq, operator.ne], ids=["==", "!="])
def test_polynomial_compared_with_an_array(fam, level, compare):
    # Element by element on either side, for arrays, views and NumPy arrays.
    p = fam.poly(2)
    expected = compare(np.array(COMPARED), 2).tolist()
    for array in (at_level(fam.array(COMPARED), level), np.array(COMPARED)):
        left, right = compare(p, array), compare(array, p)
        assert type(left) is np.ndarray and left.dtype == bool
        assert left.tolist() == right.tolist() == expected


def test_polynomial_of_another_family_on_the_left(fam, level):
    # Neither side takes the other: a foreign array is no term either.
    other = FAMILIES[(FAMILIES.index(fam) + 1) % len(FAMILIES)]
    a = at_level(fam.variables(2), level)
    p = other.variables(1, start=5)[0]
    for expression in (lambda: p + a, lambda: a + p, lambda: p * a, lambda: a - p):
        with pytest.raises(TypeError):
            expression()


@pytest.mark.parametrize("fam", [f for f in FAMILIES if not f.integer], ids=repr)
@pytest.mark.parametrize(
    "product",
    [
        lambda a, nan: a * nan,
        lambda a, nan: nan * a,
        lambda a, nan: a * np.float32(nan),
        lambda a, nan: a * [nan],
        lambda a, nan: a * np.full(a.shape, nan),
        lambda a, nan: a.__imul__(nan),
    ],
    ids=["mul", "rmul", "float32", "list", "numpy", "imul"],
)
def test_nan_factor_keeps_every_term(fam, level, product):
    a, owner = leveled(fam.variables(2, 2) * 2 + 1, level)
    result = product(a, math.nan)
    # In place, the NaN reaches the owner's elements through the view.
    for r in [result] + ([owner()] if result is a else []):
        elements = np.asarray(r.tolist(), dtype=object).ravel()
        assert [sorted(e.asdict()) for e in elements] == [[(), (i,)] for i in range(4)]
        assert all(math.isnan(c) for e in elements for c in e.asdict().values())


def test_in_place_returns_the_same_object(level):
    a, owner = leveled(variables(2, 3), level)
    alias = a
    view = a[0] if level < 3 else None
    a += 1
    a *= 2
    a -= variables(3, start=10)
    assert a is alias
    assert str(owner()[1, 2]) == "2 q_5 - q_12 + 2"
    if view is not None:
        assert str(view[0]) == "2 q_0 - q_10 + 2"
    a += a.T.T if level < 2 else a  # the operand shares the elements
    assert str(owner()[0, 0]) == "4 q_0 - 2 q_10 + 4"


IN_PLACE = {
    "add": lambda v, o: v.__iadd__(o),
    "sub": lambda v, o: v.__isub__(o),
    "mul": lambda v, o: v.__imul__(o),
    "div": lambda v, o: v.__itruediv__(o),
}
# view shape, operand shape, refused: a view's shape never changes, so an
# operand that would give it more axes or stretch an extent of 1 is refused;
# one whose broadcast has no elements (extent 0 against 1) writes nothing.
INCOMPATIBLE = "Incompatible dimension of arrays, compile in DEBUG for more info"
RANK = "Broadcast shape has fewer elements than original expression."
# View shape, operand shape, the refusal (None: written).
RESHAPING = [
    ((2,), (1, 2), RANK),
    ((1, 3), (2, 3), RANK),
    ((3, 1), (3, 2), RANK),
    ((3, 1), (0,), None),
    ((1, 3), (0, 3), None),
    ((1, 1), (0, 3), None),
    # Extents that do not broadcast are refused as such, more axes or not.
    ((3,), (2, 4), INCOMPATIBLE),
    ((2, 3), (4, 2, 2), INCOMPATIBLE),
    ((3,), (2,), INCOMPATIBLE),
]


@pytest.mark.parametrize("view_level", [1, 2, 3])
@pytest.mark.parametrize(
    "name, shape, operand_shape, refused",
    [
        pytest.param(name, *case, id=f"{name}-{case[0]}-{case[1]}")
        for name in IN_PLACE
        for case in RESHAPING
        if name != "div" or 0 not in case[1][:-1]  # nested lists of numbers have no such shape
    ],
)
def test_in_place_operand_never_reshapes_a_view(fam, view_level, name, shape, operand_shape, refused):
    v, owner = leveled(fam.variables(*shape), view_level)
    before = texts(owner())
    if name == "div":
        operand = np.full(operand_shape, 2).tolist()
    else:
        operand = fam.variables(*operand_shape, start=5)
    if refused:
        with pytest.raises(RuntimeError, match="^" + re.escape(refused) + "$"):
            IN_PLACE[name](v, operand)
    else:
        assert IN_PLACE[name](v, operand) is v
    assert texts(owner()) == before


def test_in_place_refuses_a_shape_change(fam):
    a = fam.variables(3)
    view = a.view()
    with pytest.raises(ValueError, match=r"from \(3,\) to \(2, 3\)"):
        a += fam.variables(2, 3)
    with pytest.raises(ValueError):
        a /= [[1], [2]]
    assert texts(a) == texts(view) == ["q_0", "q_1", "q_2"]


def test_in_place_scalar_operand_read_once(fam, level):
    a, owner = leveled(fam.variables(3), level)
    a += a.data
    assert texts(owner()) == ["2 q_0", "q_0 + q_1", "q_0 + q_2"]
    b, owner = leveled(fam.variables(2), level)
    b *= b.data
    assert texts(owner()) == (["q_0", "q_0 q_1"] if fam.binary else ["1", "q_0 q_1"])


def test_division(level):
    a = at_level(variables(2, 3), level) * 4
    assert texts(a / 2)[0] == "2 q_0"
    assert texts(a / [1, 2, 4])[2] == "q_2"
    assert (a / [[1], [2]]).shape == (2, 3)
    with pytest.raises(ValueError, match="^Cannot cast an element of list to double: None$"):
        a / [1, None, 2]
    with pytest.raises(ValueError, match="^Cannot cast an element of list to double: x$"):
        a / ["x", 1, 2]
    with pytest.raises(RuntimeError, match="Incompatible dimension"):
        a / [2, 4]
    with pytest.raises(ValueError, match="unequal lengths"):
        a / [[1, 2, 3], [4]]
    for divisor in (0, 0.0, [1, 0, 2]):
        with pytest.raises(ZeroDivisionError):
            a / divisor
    before = texts(a)
    with pytest.raises(ZeroDivisionError):
        a /= [1, 2, 0]
    assert texts(a) == before
    alias = a
    a /= 4
    assert a is alias and texts(a)[1] == "q_1"
    for operand in (2, [1]):
        with pytest.raises(RuntimeError, match="^not implemented$"):
            a // operand
    with pytest.raises(TypeError):
        2 / a


def test_logical_operators(level):
    a = at_level(variables(3), level)
    assert texts(a & True) == texts(a)
    assert texts(a & 0) == ["0"] * 3
    assert texts(a | True) == ["1"] * 3
    assert texts(a | [0.5] * 3)[0] == "0.5 q_0 + 0.5"
    assert texts(a ^ a) == ["0"] * 3
    assert texts(True ^ a)[0] == "- q_0 + 1"
    assert texts(~a)[0] == "- q_0 + 1"
    assert texts(a ** 0) == ["1"] * 3
    with pytest.raises(ValueError, match="^exponent value must be greater than or equal to 0$"):
        a ** -1
    with pytest.raises(TypeError):
        a ** 2.0
    alias = a
    a |= variables(3, start=5)
    a **= 2
    assert a is alias
    assert texts(a)[0] == "- q_0 q_5 + q_0 + q_5"


def test_comparison(level):
    a = at_level(variables(2, 3), level)
    eq = a == a
    assert eq.dtype == np.bool_ and eq.shape == (2, 3) and eq.all()
    assert not (a != a).any()
    assert (a == 0).tolist() == [[False] * 3] * 2
    assert (variables(3) * 0 == 0).all()
    assert (a == [0, 0, 0]).shape == (2, 3)
    constant = BinaryPolyArray([1.5e-10, 2.0])
    assert (constant == [1.4e-10, 2.0 + 5e-11]).tolist() == [True, True]
    assert (constant == [1e-11, 2.0 + 2e-10]).tolist() == [False, False]
    assert (a == None) is False  # noqa: E711


def test_index_needs_an_integral_constant(level):
    a = at_level(BinaryPolyArray([[2.5]]), level)
    with pytest.raises(TypeError, match="integral"):
        operator.index(a)
    assert int(a) == 2
    assert operator.index(at_level(BinaryPolyArray([[-3.0]]), level)) == -3
    assert [0, 1, 2, 3][at_level(BinaryPolyArray([[2.0]]), level)] == 2


def test_signatures_name_the_classes(fam, level):
    cls = fam.classes[level]
    result = fam.array if level == 3 else fam.classes[level + 1]
    for name in ("transpose", "view"):
        doc = getattr(cls, name).__doc__
        assert "object" not in doc and "libsorn" not in doc
    assert f"-> tessary.{result.__name__}" in cls.transpose.__doc__
    assert ("-> None" if level == 3 else f"-> tessary.{result.__name__}") in cls.view.__doc__
    # Methods every class of a family shares still name the class they are on.
    for name in ("__iadd__", "__pos__", "copy", "decode"):
        doc = getattr(cls, name).__doc__
        assert f"self: tessary.{cls.__name__}," in doc or f"self: tessary.{cls.__name__})" in doc
        assert "LevelRef" not in doc and "LevelName" not in doc
    assert f"-> tessary.{cls.__name__}" in cls.__iadd__.__doc__ and f"-> tessary.{cls.__name__}" in cls.__pos__.__doc__


def test_scalar_conversions():
    assert int(BinaryPolyArray([2.7])) == 2 and int(BinaryPolyArray([-2.7])) == -2
    assert float(BinaryPolyArray([[2.7]])) == 2.7
    assert int(BinaryPolyArray(())) == 0
    for bad in (BinaryPolyArray([1, 2]), BinaryPolyArray([]), variables(1)):
        with pytest.raises(RuntimeError, match="std::bad_cast"):
            float(bad)
    with pytest.raises(OverflowError):
        int(BinaryPolyArray([1e12]))


# ---- whole-array methods ------------------------------------------------------------------


def test_sums(fam, level):
    a = at_level(fam.variables(2, 3), level)
    assert text(a.sum()) == "q_0 + q_1 + q_2 + q_3 + q_4 + q_5"
    assert texts(a.sum(0)) == ["q_0 + q_3", "q_1 + q_4", "q_2 + q_5"]
    assert texts(a.sum(-1)) == ["q_0 + q_1 + q_2", "q_3 + q_4 + q_5"]
    assert text(a.sum((0, -1))) == text(a.sum())
    assert texts(a.sum(())) == texts(a)
    for axis, message in [((1, 0), "^Reducing axes should be sorted.$"),
                          ((0, 0), "^Reducing axes should not contain duplicates.$"),
                          ((0, 2), "^Axis 2 out of bounds for reduction.$"),
                          (-3, "^Axis 18446744073709551615 out of bounds for reduction.$")]:
        with pytest.raises(RuntimeError, match=message):
            a.sum(axis)
    with pytest.raises(TypeError):
        a.sum([0])
    assert text(fam.variables(0).sum()) == "0"


def test_rearranging_methods(level):
    a = at_level(variables(2, 3), level)
    assert texts(a.flatten()) == texts(a.ravel()) == [f"q_{i}" for i in range(6)]
    assert texts(a.roll(1, 1)) == ["q_2", "q_0", "q_1", "q_5", "q_3", "q_4"]
    assert texts(a.roll(-1))[0] == "q_1"
    assert a.reshape(-1).shape == (6,) and a.reshape((3, -1)).shape == (3, 2) and a.reshape([6]).shape == (6,)
    assert texts(a.diagonal(1)) == ["q_1", "q_5"]
    with pytest.raises(RuntimeError, match="axis is no within shape dimension."):
        a.roll(1, 2)
    with pytest.raises(RuntimeError, match="Negative axis size cannot be inferred"):
        a.reshape(4)
    with pytest.raises(RuntimeError, match="Unable to cast"):
        a.reshape(2.0, 3)
    with pytest.raises(TypeError):
        a.diagonal(0, 0, -1)
    copy = a.copy()
    copy.fill(1)
    assert type(copy) is BinaryPolyArray and texts(a)[0] == "q_0"
    a.fill(2.5)
    assert texts(a) == ["2.5"] * 6


def test_roll_counts_a_negative_axis_from_the_end(fam, level):
    a = at_level(fam.variables(2, 3), level)
    assert texts(a.roll(1, -1)) == texts(a.roll(1, 1)) == ["q_2", "q_0", "q_1", "q_5", "q_3", "q_4"]
    assert texts(a.roll(-1, -2)) == texts(a.roll(1, 0))
    with pytest.raises(RuntimeError, match="axis is no within shape dimension."):
        a.roll(1, -3)


def test_export(level):
    a = at_level(BinaryPolyArray([[1.5, 0, -2], [1, 2, 3]]), level)
    n = a.numpy()
    assert n.dtype == np.float64 and n.flags.c_contiguous and n.flags.writeable
    assert n.tolist() == [[1.5, 0.0, -2.0], [1, 2, 3]]
    n[0, 0] = 9
    assert str(a[0, 0]) == "1.5"
    listed = a.tolist()
    listed[0][0] += 1
    assert str(a[0, 0]) == "1.5"
    with pytest.raises(RuntimeError, match="std::bad_cast"):
        at_level(variables(2, 3), level).numpy()
    assert variables(2, 0).tolist() == [] and variables(2, 0).numpy().shape == (2, 0)


def test_iteration(fam, level):
    a, owner = leveled(fam.variables(2, 3), level)
    it = iter(a)
    if level < 3:
        rows = list(it)
        assert [texts(r) for r in rows] == [["q_0", "q_1", "q_2"], ["q_3", "q_4", "q_5"]]
        assert all(type(r) is fam.classes[level + 1] for r in rows)
        rows[1][0] = 7  # rows write through
        assert text(owner()[1, 0]) == "7"
    else:
        # No class is deeper than the third level: every row is refused
        # (a detached copy would silently lose writes made through it).
        for _ in range(2):
            with pytest.raises(RuntimeError, match=f"^{DEEP}$"):
                next(it)
        with pytest.raises(StopIteration):
            next(it)
    vector, owner = leveled(fam.variables(2), level)
    it = iter(vector)
    first = next(it)
    first += fam.poly(1)
    assert text(owner()[0]) == "q_0 + 1"
    next(it)
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)
    assert list(fam.variables(0)) == []


# ---- text form --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, expected",
    [
        ((0,), "[]"),
        ((2, 0), "[]"),
        ((1,), "[q_0]"),
        ((2, 3), "[[q_0, q_1, q_2],\n [q_3, q_4, q_5]]"),
        ((2, 2, 2), "[[[q_0, q_1],\n  [q_2, q_3]],\n [[q_4, q_5],\n  [q_6, q_7]]]"),
        ((1500,), "[   q_0,    q_1,    q_2, ..., q_1497, q_1498, q_1499]"),
    ],
)
def test_text(fam, level, shape, expected):
    a = at_level(fam.variables(*shape), level)
    assert repr(a) == str(a) and text(a) == expected


def test_text_pads_to_the_widest_element():
    a = BinaryPolyArray([variables(1)[0], variables(2)[0] * variables(2)[1], 2])
    assert str(a) == "[    q_0, q_0 q_1,       2]"
    assert str(variables()) == "q_0"


# ---- decoding -----------------------------------------------------------------------------


def test_decode(level):
    x = variables(3)
    element = 2 * x[0] * x[1] - x[2] + 3
    a = at_level(BinaryPolyArray([[element, x[0]]]), level)
    assert a.decode({0: 1, 1: 1, 2: 0}).tolist() == [[5.0, 1.0]]
    assert a.decode({0: 1}).tolist() == [[4.0, 1.0]]
    assert a.decode([1, 0]).tolist() == [[2.0, 1.0]]
    assert a.decode({}, default=0).tolist() == [[3.0, 0.0]]
    assert a.decode(np.array([2, 3, 0])).tolist() == [[15.0, 2.0]]
    partial = a.decode({1: 0}, None)
    assert type(partial) is BinaryPolyArray and texts(partial) == ["- q_2 + 3", "q_0"]
    for args in (({}, 1.5), ([1, 0], None)):
        with pytest.raises(TypeError):
            a.decode(*args)
    # NumPy values are taken when whole, never truncated.
    assert a.decode(np.array([1.0, 0.0])).tolist() == a.decode([1, 0]).tolist()
    with pytest.raises(ValueError, match="integral number, not 0.5"):
        a.decode(np.array([1.0, 0.5]))
    assert np.array_equal(tessary.decode_solution(a, {0: 1}), a.decode({0: 1}))
    with pytest.raises(OverflowError):
        at_level(BinaryPolyArray([element]), level).decode({0: 2**20, 1: 2**20})


def test_generic_decode_solution():
    result = tessary.decode_solution({3: 7})
    assert result.dtype == np.int32 and result.tolist() == [1, 1, 1, 7]
    assert tessary.decode_solution({3: 7}, 0).tolist() == [0, 0, 0, 7]
    assert tessary.decode_solution({0: 5, 5: 9}, (2, 2)).tolist() == [[5, 1], [1, 1]]
    assert tessary.decode_solution({}, ()).tolist() == 1
    with pytest.raises(TypeError):
        tessary.decode_solution({0: 1}, [2, 2])
    x = variables(2)
    decoded = tessary.decode_solution([[x[0], 2], [x[1], "x"]], {0: 1, 1: 0})
    assert decoded[0][1] == 2 and decoded[1][1] == "x"
    assert float(decoded[0][0]) == 1.0 and float(decoded[1][0]) == 0.0


# ---- set functions ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, expected",
    [
        ("sum_poly", "q_0 + q_1 + q_2"),
        ("pair_sum", "q_0 q_1 + q_0 q_2 + q_1 q_2"),
        ("product", "q_0 q_1 q_2"),
        ("intersection", "q_0 q_1 q_2"),
        ("union", "q_0 q_1 q_2 - q_0 q_1 - q_0 q_2 - q_1 q_2 + q_0 + q_1 + q_2"),
        ("symmetric_difference", "4 q_0 q_1 q_2 - 2 q_0 q_1 - 2 q_0 q_2 - 2 q_1 q_2 + q_0 + q_1 + q_2"),
    ],
)
def test_set_functions(level, name, expected):
    function = getattr(tessary, name)
    a = at_level(variables(3), level)
    assert str(function(a)) == expected
    assert str(function(list(variables(3)))) == expected
    assert str(function(tuple(variables(3)))) == expected
    with pytest.raises(TypeError):
        function([variables(1)[0], 1])
