"""A small model built with tessary: it grows as the module does.

Three binary variables, an objective with a cubic term, and the constraint
that exactly one of them is 1. The model numbers its logical variables,
reduces the cubic term with an ancillary variable and builds the QUBO that a
machine would receive; then a Solver solves it by QAOA on this machine.
"""

import tessary
from tessary.constraint import one_hot

print("tessary", tessary.__version__)

gen = tessary.BinarySymbolGenerator()
x, y, z = gen.scalar(), gen.scalar(), gen.scalar()

objective = 3 * x * y * z - 2 * x + y - 0.5 * z
choose_one = one_hot(x + y + z)
print("objective:", objective)
print("constraint:", choose_one)

model = tessary.BinaryQuadraticModel(objective, choose_one)
print("logical variables:", model.num_logical_vars)
print("logical objective:", model.logical_poly)
print("objective with penalty:", model.logical_model_poly)
print("QUBO matrix:")
print(model.logical_model_matrix)

# Check every assignment of the three user variables: the feasible minimum.
best = None
for bits in range(8):
    values = [(bits >> i) & 1 for i in range(3)]
    if not choose_one.is_satisfied(values):
        continue
    energy = objective.decode(values)
    if best is None or energy < best[0]:
        best = (energy, values)
print("best feasible assignment:", best[1], "energy", best[0])

# The same model solved for real: QAOA on the local state-vector runner. The
# one-hot constraint travels as a runner group, so every sample keeps it.
from tessary.client import QulacsClient  # noqa: E402

client = QulacsClient()
client.parameters.shots = 10000
solver = tessary.Solver(client)
result = solver.solve(model)
print("QAOA solutions (energy, values, frequency, feasible):")
for solution in result:
    values = [solution.values[v] for v in (0, 1, 2)]
    print(" ", solution.energy, values, solution.frequency, solution.is_feasible)
print("tessary_qaoa", client.version, "ran for",
      round(solver.client_result.timing.execution_time, 3), "s")
