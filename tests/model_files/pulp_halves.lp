\* halves *\
Minimize
OBJ: 3 x0 - 2 x1 + x2
Subject To
e: 2 x0 + 2 x1 = 1
half: 2 x2 = 1
kept: x0 + x1 + x2 <= 2
Binaries
x0
x1
x2
End
