# Constraints, quadratization, matrices and the quadratic model.
# Included from src/core/CMakeLists.txt after tessary_core is defined.
target_sources(tessary_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/condition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/constraint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quadratizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quadratize_binary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quadratize_ising.cpp
  ${CMAKE_CURRENT_LIST_DIR}/matrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quadratic_model.cpp)

set(TESSARY_MODEL_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/condition_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/constraint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/quadratize_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/matrix_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/model_test.cpp)
