# Folding of many polynomials (sum, product, pair sums, set operations).
target_sources(tessary_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/range_poly.cpp)
list(APPEND TESSARY_CORE_EXTRA_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/range_poly_test.cpp)
