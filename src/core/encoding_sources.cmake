# Equality, inequality and range constraints with their slack encodings.
# Included from src/core/CMakeLists.txt after tessary_core is defined.
target_sources(tessary_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/encoding.cpp)
list(APPEND TESSARY_CORE_EXTRA_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/encoding_test.cpp)
