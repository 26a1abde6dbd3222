# Large merges (sums, weighted penalties, einsum) against the plain merge loop.
list(APPEND TESSARY_CORE_EXTRA_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/streamed_merge_test.cpp)
