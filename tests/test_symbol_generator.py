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
