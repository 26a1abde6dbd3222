# Polynomial arrays and views. Included from src/core/CMakeLists.txt after
# tessary_core is defined.
target_sources(tessary_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/poly_array.cpp)
list(APPEND TESSARY_CORE_EXTRA_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/poly_array_test.cpp)
# Tiny polynomials across the inline / table boundary, arrays of them included.
list(APPEND TESSARY_CORE_EXTRA_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/term_store_boundary_test.cpp)
