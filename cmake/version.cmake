# The version header of plghost and plgsim: target plg_version writes
# ${PLG_VERSION_DIR}/plg_version.h (PLG_VERSION, PLG_GIT_DESCRIBE,
# PLG_VERSION_FULL) at every build; plg_use_version(target) makes a target
# include it and wait for it.
set(PLG_VERSION_DIR "${CMAKE_BINARY_DIR}/generated")
set(PLG_VERSION_HEADER "${PLG_VERSION_DIR}/plg_version.h")
set(plg_write_version
  "${CMAKE_COMMAND}"
  "-DPLG_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "-DPLG_VERSION=${PROJECT_VERSION}"
  "-DPLG_VERSION_HEADER=${PLG_VERSION_HEADER}"
  -P "${PROJECT_SOURCE_DIR}/cmake/write-version.cmake")

# Once now, so that the header is there from the first build on.
execute_process(COMMAND ${plg_write_version} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake/write-version.cmake failed")
endif()

# And at every build: a target with no output file always runs; the header
# as its byproduct is checked afresh (restat), so dependents rebuild only
# when it changed.
add_custom_target(plg_version
  COMMAND ${plg_write_version}
  BYPRODUCTS "${PLG_VERSION_HEADER}"
  COMMENT "Version header: ${PROJECT_VERSION} and git describe"
  VERBATIM)

function(plg_use_version target)
  target_include_directories(${target} PRIVATE "${PLG_VERSION_DIR}")
  add_dependencies(${target} plg_version)
endfunction()
