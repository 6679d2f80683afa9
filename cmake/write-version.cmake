# cmake -DPLG_SOURCE_DIR=... -DPLG_VERSION=... -DPLG_VERSION_HEADER=... -P
#
# Writes the version header: the project's version and, when the sources are
# a git checkout of their own, what `git describe --always --dirty` says of
# it. Run at configure time and by the plg_version target at every build, so
# that a commit or an edit shows without configuring again; the header is
# rewritten only when its text changes, so an unchanged one rebuilds nothing.
foreach(variable IN ITEMS PLG_SOURCE_DIR PLG_VERSION PLG_VERSION_HEADER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "write-version.cmake: ${variable} is not set")
  endif()
endforeach()

set(PLG_GIT_DESCRIBE "")
find_program(PLG_GIT git)
if(PLG_GIT)
  # Only the sources' own checkout counts: a tarball unpacked inside some
  # other git work tree is no checkout of plg.
  execute_process(
    COMMAND "${PLG_GIT}" -C "${PLG_SOURCE_DIR}" rev-parse --show-toplevel
    RESULT_VARIABLE status
    OUTPUT_VARIABLE top
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${PLG_SOURCE_DIR}" source)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(
      COMMAND "${PLG_GIT}" -C "${PLG_SOURCE_DIR}" describe --always --dirty
      RESULT_VARIABLE status
      OUTPUT_VARIABLE describe
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    # Into a C string: only what git describe can print.
    if(status EQUAL 0 AND describe MATCHES "^[A-Za-z0-9._+/-]+$")
      set(PLG_GIT_DESCRIBE "${describe}")
    endif()
  endif()
endif()

if(PLG_GIT_DESCRIBE)
  set(PLG_VERSION_FULL "${PLG_VERSION} (git ${PLG_GIT_DESCRIBE})")
else()
  set(PLG_VERSION_FULL "${PLG_VERSION}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/plg_version.h.in"
  "${PLG_VERSION_HEADER}" @ONLY)
