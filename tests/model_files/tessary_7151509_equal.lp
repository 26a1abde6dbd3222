Minimize
3 x_0 - 2 x_1 + x_2
Subject To
kept: x_0 + x_1 + x_2 <= 2
e: 2 x_0 + 2 x_1 = 1
Binaries
x_0 x_1 x_2 x_3 x_4
End
