\ File written by HiGHS .lp file handler
min
 obj: +1 x0 -1 x1 +2 x2 +0.5 x3 
st
 r0: +2 x3 = +1
 r1: +1 x0 +1 x1 +1 x2 <= +2
bounds
 x0 <= 1
 x1 <= 1
 x2 <= 1
 x3 <= 1
bin
 x0
 x1
 x2
 x3
gen
semi
end
