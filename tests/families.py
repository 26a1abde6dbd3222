"""The four polynomial-array families, for tests that run over all of them."""

import tessary


class Family:
    def __init__(self, prefix):
        self.name = prefix + "Poly"
        self.poly = getattr(tessary, self.name)
        self.array = getattr(tessary, self.name + "Array")
        self.classes = {0: self.array, **{k: getattr(tessary, f"{self.name}ArrayView{k}") for k in (1, 2, 3)}}
        self.generator = getattr(tessary, prefix + "SymbolGenerator")
        self.integer = prefix.endswith("Int")
        self.binary = prefix.startswith("Binary")
        self.letter = "q" if self.binary else "s"

    def variables(self, *shape, start=0):
        return self.generator(start).array(*shape)

    def __repr__(self):
        return self.name


FAMILIES = [Family(p) for p in ("Binary", "BinaryInt", "Ising", "IsingInt")]
BINARY, BINARY_INT, ISING, ISING_INT = FAMILIES


def leveled(array, level):
    """(obj, owner): an object of the given level (0 is the array) showing the
    elements of `array` through non-trivial strides (a transposed copy holds
    them), and a function giving the owner's current elements as obj shows
    them."""
    cls = type(array)
    if level == 0:
        return array, lambda: array
    owner = cls(array.T)  # holds the transpose, row-major
    obj = {1: lambda: owner.T, 2: lambda: owner.T.view(), 3: lambda: owner.T.T.T}[level]()
    return obj, lambda: cls(owner.T)


def at_level(array, level):
    return leveled(array, level)[0]
