# The process-wide wrapper of blocking waits (a client's for its service, a
# file reader's for its writer). Included from src/core/CMakeLists.txt after
# tessary_core is defined.
target_sources(tessary_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/blocking.cpp)
