# GoogleTest for the test suites: Debian's build natively; for a cross build,
# its sources compiled with the cross compiler, linked statically.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)
  if(WIN32)
    # As an object file, not an archive member, so that it stands in for
    # kernel32's import wherever gtest is linked.
    add_library(plg_gtest_debug_output OBJECT
      "${PROJECT_SOURCE_DIR}/tests/support/debug_output_win32.cpp")
    target_link_libraries(gtest INTERFACE
      $<TARGET_OBJECTS:plg_gtest_debug_output>)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
