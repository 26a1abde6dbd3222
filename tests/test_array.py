"""BinaryPolyArray and its three view classes: one suite, parametrised over
the level (0 is the array itself)."""

import gc

import numpy as np
import pytest

import tessary
from tessary import BinaryPoly, BinaryPolyArray

LEVELS = [0, 1, 2, 3]
CLASSES = {
    0: BinaryPolyArray,
    1: tessary.BinaryPolyArrayView1,
    2: tessary.BinaryPolyArrayView2,
    3: tessary.BinaryPolyArrayView3,
}
DEEP = "Nested array view too deep"


def variables(*shape, start=0):
    return tessary.BinarySymbolGenerator(start).array(*shape)


def leveled(array, level):
    """(obj, owner_view): an object of the given level showing the elements
    of `array` through non-trivial strides (a transposed copy holds them),
    and a function giving the owner's current elements as obj shows them."""
    if level == 0:
        return array, lambda: array
    owner = BinaryPolyArray(array.T)  # holds the transpose, row-major
    obj = {1: lambda: owner.T, 2: lambda: owner.T.view(), 3: lambda: owner.T.T.T}[level]()
    return obj, lambda: BinaryPolyArray(owner.T)


def at_level(array, level):
    return leveled(array, level)[0]


def texts(obj):
    return [str(p) for p in np.asarray(obj.tolist(), dtype=object).ravel()]


def same(a, b):
    assert a.shape == b.shape
    assert np.all(a == b)


@pytest.fixture(params=LEVELS, ids=lambda level: f"level{level}")
def level(request):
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
        ((-1,), {}, RuntimeError, "Unable to cast"),
        ((2.0,), {}, RuntimeError, "Unable to cast"),
        ((), {"shape": [2, 3]}, TypeError, None),
        (([True],), {}, ValueError, "^Cannot cast an element of list to Poly: True$"),
        (([np.int64(1)],), {}, ValueError, "^Cannot cast an element of list to Poly: 1$"),
        ((["ab"],), {}, ValueError, "^Cannot cast an element of list to Poly: ab$"),
        (("ab",), {}, ValueError, "^Cannot cast an element of list to Poly: ab$"),
        (([b"ab"],), {}, ValueError, "Cannot cast an element of list to Poly: "),
        (([2**31],), {}, RuntimeError, "Unable to cast"),
        # Ragged nestings are refused instead of being flattened.
        (([[1, 2], [3]],), {}, ValueError, "unequal lengths"),
        (([[1, 2], 3],), {}, ValueError, "unequal lengths"),
        (([[], [1]],), {}, ValueError, "unequal lengths"),
        (([[1, [2]], [3, 4]],), {}, ValueError, "unequal lengths"),
        ((2**64,), {}, RuntimeError, "Unable to cast"),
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


def test_attributes(level):
    a = at_level(variables(2, 3), level)
    assert type(a) is CLASSES[level]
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


def test_transpose(level):
    a = at_level(variables(2, 3), level)
    t = a.T
    assert t.shape == (3, 2)
    assert str(t[2, 1]) == str(a[1, 2])
    for other in (a.transpose(), a.transpose((1, 0)), a.transpose(1, 0), a.transpose(axes=(1, 0))):
        same(other, t)
    if level < 3:
        assert type(t) is CLASSES[level + 1]
    else:
        assert type(t) is BinaryPolyArray


@pytest.mark.parametrize(
    "axes, message",
    [((0,), "Permutation does not have the same size as shape"), ((0, 2), "Permutation contains wrong axis"),
     ((-1, 0), "Permutation contains wrong axis"), ((1, 1), "repeated axis")],
)
def test_transpose_errors(level, axes, message):
    with pytest.raises(RuntimeError, match=message):
        at_level(variables(2, 3), level).transpose(axes)


def test_nesting_ends_at_the_third_level():
    a = variables(2, 2, 2, 2, 2)
    chain = [a[0], a[0][0], a[0][0][0]]
    assert [type(v) for v in chain] == [CLASSES[1], CLASSES[2], CLASSES[3]]
    with pytest.raises(RuntimeError, match=DEEP):
        chain[2][0]
    assert str(chain[2][(1, 1)]) == "q_3"
    with pytest.raises(RuntimeError, match=DEEP):
        a.view().view().view().view()


def test_views_write_through_and_deepest_transpose_copies():
    a = variables(2, 3)
    a.view()[0, 0] = 5
    assert str(a[0, 0]) == "5"
    deep_t = a.T.T.T.T
    assert type(deep_t) is BinaryPolyArray
    deep_t[0, 0] = 9
    assert str(a[0, 0]) == "5"
    a.T.T[1, 1] = 8
    assert str(a[1, 1]) == "8"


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


def test_element_access(level):
    a = at_level(variables(2, 3), level)
    assert str(a[1, 2]) == "q_5" and str(a.__getitem__(1, 2)) == "q_5"
    assert str(a[-1, -3]) == "q_3"
    element = a[0, 0]
    element += 1
    assert str(a[0, 0]) == "q_0"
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
def test_index_errors(level, key, error, message):
    a = at_level(variables(2, 3), level)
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
def test_setitem_broadcast(level, value_shape, region, error):
    base = variables(2, 4)
    value = at_level(variables(*value_shape, start=50), level)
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
    b = variables(3, 4)
    assert type(b.__setitem__(1, 5)) is tessary.BinaryPolyArrayView1
    element = b.__setitem__((0, 2), 6)
    b[0, 2] = 7
    assert str(element) == "6"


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


def test_in_place_refuses_a_shape_change():
    a = variables(3)
    view = a.view()
    with pytest.raises(ValueError, match=r"from \(3,\) to \(2, 3\)"):
        a += variables(2, 3)
    with pytest.raises(ValueError):
        a /= [[1], [2]]
    assert texts(a) == texts(view) == ["q_0", "q_1", "q_2"]


def test_in_place_scalar_operand_read_once():
    a = variables(3)
    a += a.data
    assert texts(a) == ["2 q_0", "q_0 + q_1", "q_0 + q_2"]
    b = variables(2)
    b *= b.data
    assert texts(b) == ["q_0", "q_0 q_1"]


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


def test_sums(level):
    a = at_level(variables(2, 3), level)
    assert str(a.sum()) == "q_0 + q_1 + q_2 + q_3 + q_4 + q_5"
    assert texts(a.sum(0)) == ["q_0 + q_3", "q_1 + q_4", "q_2 + q_5"]
    assert texts(a.sum(-1)) == ["q_0 + q_1 + q_2", "q_3 + q_4 + q_5"]
    assert str(a.sum((0, -1))) == str(a.sum())
    assert texts(a.sum(())) == texts(a)
    for axis, message in [((1, 0), "^Reducing axes should be sorted.$"),
                          ((0, 0), "^Reducing axes should not contain duplicates.$"),
                          ((0, 2), "^Axis 2 out of bounds for reduction.$"),
                          (-3, "^Axis 18446744073709551615 out of bounds for reduction.$")]:
        with pytest.raises(RuntimeError, match=message):
            a.sum(axis)
    with pytest.raises(TypeError):
        a.sum([0])
    assert str(variables(0).sum()) == "0"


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


def test_iteration(level):
    a = at_level(variables(2, 3), level)
    rows = list(a)
    assert [texts(r) for r in rows] == [["q_0", "q_1", "q_2"], ["q_3", "q_4", "q_5"]]
    expected = BinaryPolyArray if level == 3 else CLASSES[level + 1]
    assert all(type(r) is expected for r in rows)
    vector, owner = leveled(variables(2), level)
    it = iter(vector)
    first = next(it)
    first += 1.0
    assert str(owner()[0]) == "q_0 + 1"
    next(it)
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)
    assert list(variables(0)) == []


# ---- text form --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, text",
    [
        ((0,), "[]"),
        ((2, 0), "[]"),
        ((1,), "[q_0]"),
        ((2, 3), "[[q_0, q_1, q_2],\n [q_3, q_4, q_5]]"),
        ((2, 2, 2), "[[[q_0, q_1],\n  [q_2, q_3]],\n [[q_4, q_5],\n  [q_6, q_7]]]"),
        ((1500,), "[   q_0,    q_1,    q_2, ..., q_1497, q_1498, q_1499]"),
    ],
)
def test_text(level, shape, text):
    a = at_level(variables(*shape), level)
    assert repr(a) == str(a) == text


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
    for args in (({}, 1.5), ([1, 0], None), (np.array([1.0]),)):
        with pytest.raises(TypeError):
            a.decode(*args)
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
