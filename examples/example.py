"""A small model built with tessary: it grows as the module does."""

import tessary

print("tessary", tessary.__version__)

gen = tessary.BinarySymbolGenerator()
x, y, z = gen.scalar(), gen.scalar(), gen.scalar()
objective = (x + 2 * y - z) ** 2
print("objective:", objective)
