import pytest

import tessary

GENERATORS = [
    ("BinarySymbolGenerator", "BinaryPoly", "q"),
    ("BinaryIntSymbolGenerator", "BinaryIntPoly", "q"),
    ("IsingSymbolGenerator", "IsingPoly", "s"),
    ("IsingIntSymbolGenerator", "IsingIntPoly", "s"),
]


@pytest.mark.parametrize("gen_name, poly_name, letter", GENERATORS)
def test_scalar_hands_out_consecutive_variables(gen_name, poly_name, letter):
    gen = getattr(tessary, gen_name)()
    a, b = gen.scalar(), gen.scalar()
    assert type(a).__name__ == poly_name
    assert (str(a), str(b)) == (f"{letter}_0", f"{letter}_1")
    started = getattr(tessary, gen_name)(5)
    assert str(started.scalar()) == f"{letter}_5"


def test_last_index_is_handed_out_once():
    gen = tessary.BinarySymbolGenerator(4294967295)
    assert str(gen.scalar()) == "q_4294967295"
    # Wrapping to 0 would hand out a variable that already exists.
    with pytest.raises(OverflowError):
        gen.scalar()


@pytest.mark.parametrize("argument", [-1, 4294967296, 2.0, "3"])
def test_constructor_refuses_what_is_not_an_index(argument):
    with pytest.raises(TypeError):
        tessary.BinarySymbolGenerator(argument)


@pytest.mark.parametrize(
    "kind, expected",
    [
        ("Binary", "BinarySymbolGenerator"),
        ("BinaryInt", "BinaryIntSymbolGenerator"),
        ("IsingIntPoly", "IsingIntSymbolGenerator"),
        ("IsingPolyArray", "IsingSymbolGenerator"),
        (tessary.BinaryPoly, "BinarySymbolGenerator"),
        (tessary.BinaryIntPoly, "BinaryIntSymbolGenerator"),
        (tessary.IsingPoly, "IsingSymbolGenerator"),
        (tessary.IsingIntPoly, "IsingIntSymbolGenerator"),
    ],
)
def test_symbol_generator_selects_the_variant(kind, expected):
    gen = tessary.SymbolGenerator(kind)
    assert type(gen).__name__ == expected
    assert str(gen.scalar()).endswith("_0")
    assert str(tessary.SymbolGenerator(kind, 7).scalar()).endswith("_7")


@pytest.mark.parametrize("kind", ["binary", "Qubo", "", int])
def test_symbol_generator_refuses_other_kinds(kind):
    with pytest.raises(RuntimeError, match="^invalid polynomial type$"):
        tessary.SymbolGenerator(kind)


def test_symbol_generator_kind_errors():
    with pytest.raises(AttributeError):
        tessary.SymbolGenerator(3)  # neither a text nor a named object
    with pytest.raises(OverflowError):
        tessary.SymbolGenerator("Binary", -1)
    with pytest.raises(TypeError):
        tessary.SymbolGenerator("Binary", 1.5)


def names(array):
    return [str(p) for p in _flat(array.tolist())]


def _flat(items):
    if not isinstance(items, list):
        return [items]
    return [x for item in items for x in _flat(item)]


@pytest.mark.parametrize(
    "call, shape, first",
    [
        (lambda g: g.array(2, 3), (2, 3), 5),
        (lambda g: g.array((2, 3)), (2, 3), 5),
        (lambda g: g.array(shape=(2, 3)), (2, 3), 5),
        (lambda g: g.array(), (), 5),
        (lambda g: g.array(()), (), 5),
        (lambda g: g.array(3, 0), (3, 0), 5),
    ],
)
def test_array_hands_out_consecutive_variables(call, shape, first):
    gen = tessary.BinarySymbolGenerator(first)
    a = call(gen)
    assert type(a) is tessary.BinaryPolyArray and a.shape == shape
    count = a.size if 0 not in shape else 0
    assert names(a) == [f"q_{first + i}" for i in range(count)]
    assert str(gen.scalar()) == f"q_{first + count}"


@pytest.mark.parametrize(
    "args, error, message",
    [
        (([2, 3],), RuntimeError, "Unable to cast"),
        ((2.0,), RuntimeError, "Unable to cast"),
        ((-1,), OverflowError, "^extent -1 is out of range"),
        (((2, 3), 1), RuntimeError, "Unable to cast"),
    ],
)
def test_array_refuses_bad_shapes_and_keeps_the_counter(args, error, message):
    gen = tessary.BinarySymbolGenerator()
    with pytest.raises(error, match=message):
        gen.array(*args)
    assert str(gen.scalar()) == "q_0"


def test_array_never_wraps_the_index():
    gen = tessary.BinarySymbolGenerator(4294967294)
    with pytest.raises(OverflowError):
        gen.array(3)
    assert names(gen.array(2)) == ["q_4294967294", "q_4294967295"]
    with pytest.raises(OverflowError):
        gen.array(1)
    assert gen.array(0).shape == (0,)


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((tessary.BinaryPoly, 3), {}, ["q_0", "q_1", "q_2"]),
        ((tessary.BinaryPoly, 2, 3), {}, [f"q_{i}" for i in range(6)]),
        ((tessary.BinaryPoly, 10, (2, 2)), {}, ["q_10", "q_11", "q_12", "q_13"]),
        ((tessary.BinaryPoly,), {"start": 10, "shape": (2, 2)}, ["q_10", "q_11", "q_12", "q_13"]),
        (("BinaryPolyArray", 2), {}, ["q_0", "q_1"]),
    ],
)
def test_gen_symbols(args, kwargs, expected):
    a = tessary.gen_symbols(*args, **kwargs)
    assert type(a) is tessary.BinaryPolyArray
    assert names(a) == expected
    assert names(tessary.gen_symbols(*args, **kwargs)) == expected  # no counter is kept


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((tessary.BinaryPoly, 0, (2,)), ValueError, "^start index must be positive$"),
        ((tessary.BinaryPoly, 0, ()), ValueError, "^no shape is given$"),
        ((tessary.BinaryPoly,), ValueError, "^no argument$"),
        (("qubo",), ValueError, "^no argument$"),
        (("isingintpoly", 4), ValueError, "^Invalid PolyType name: isingintpoly$"),
        ((tessary.BinaryPoly, (2, 3)), RuntimeError, "Unable to cast"),
        ((tessary.BinaryPoly, -1), OverflowError, "^extent -1 is out of range"),
        ((object(), 3), AttributeError, None),
        ((tessary.BinaryPoly, 1.5, (2,)), RuntimeError, "Unable to cast"),
    ],
)
def test_gen_symbols_errors(args, error, message):
    with pytest.raises(error, match=message):
        tessary.gen_symbols(*args)
