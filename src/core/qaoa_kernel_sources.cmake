# The state-vector kernel of the QAOA runner package (threads over tiles).
find_package(Threads REQUIRED)
target_sources(tessary_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/qaoa_kernel.cpp)
target_link_libraries(tessary_core PUBLIC Threads::Threads)
list(APPEND TESSARY_CORE_EXTRA_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests/qaoa_kernel_test.cpp)
