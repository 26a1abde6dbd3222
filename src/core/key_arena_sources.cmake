# Keys whose index lists live in the arena of a large table, and the folds
# that build such tables.
list(APPEND TESSARY_CORE_EXTRA_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/key_arena_test.cpp)
