# Matrix arithmetic, evaluation and substitutions; the integer-to-real model
# conversion. Included from src/core/CMakeLists.txt after tessary_core is
# defined.
target_sources(tessary_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/matrix_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_convert.cpp)
list(APPEND TESSARY_CORE_EXTRA_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/matrix_ops_test.cpp)
