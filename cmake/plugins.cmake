# add_plugin(<Name> [DESCRIPTION <text>] <sources>...): builds <Name>.plg into
# PLG_DIST_DIR from a resolver's sources and the shared frame, exporting the
# three entry points and nothing else. DESCRIPTION is what Windows shows as
# the DLL's file description.
function(add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION)
    set(arg_DESCRIPTION "${name} link resolver")
  endif()
  add_library(${name} MODULE ${arg_UNPARSED_ARGUMENTS})
  set_property(GLOBAL APPEND PROPERTY PLG_PLUGINS ${name})
  target_link_libraries(${name} PRIVATE plg_frame plg_text)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".plg"
    LIBRARY_OUTPUT_DIRECTORY "${PLG_DIST_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    # The names and ordinals come from the .def file; the runtimes go inside
    # the DLL, since a host's machine has no MinGW DLLs.
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/common/plugin.def")
    target_link_options(${name} PRIVATE
      -static -static-libgcc -static-libstdc++)
    plugin_version_resource(${name} "${arg_DESCRIPTION}")
  else()
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/common/plugin.map")
    if(NOT PLG_SANITIZE)
      target_link_options(${name} PRIVATE "-Wl,--no-undefined")
    endif()
  endif()
  # A sanitizer build is never shipped, and its reports read the file as
  # linked.
  if(NOT PLG_SANITIZE)
    split_debug_info(${name})
  endif()
endfunction()

# The VERSIONINFO resource that Windows shows in the DLL's properties, from
# the project's version.
function(plugin_version_resource name description)
  set(PLG_RC_NAME "${name}")
  set(PLG_RC_DESCRIPTION "${description}")
  set(PLG_RC_FILENAME "${name}.plg")
  set(PLG_RC_VERSION "${PROJECT_VERSION}")
  set(words "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND words 0)
    else()
      list(APPEND words "${PROJECT_VERSION_${part}}")
    endif()
  endforeach()
  list(JOIN words "," PLG_RC_VERSION_WORDS)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/win32/version.rc.in" "${rc}"
    @ONLY)
  target_sources(${name} PRIVATE "${rc}")
endfunction()

# The shipped file carries no debug info: it goes into <file>.debug beside
# it, which gdb, valgrind and addr2line find through the .gnu_debuglink
# section. On Windows the COFF symbol table goes too (no Windows debugger reads
# it, and it is over a third of the file); the .debug file keeps it.
function(split_debug_info name)
  if(WIN32)
    set(strip --strip-all)
  else()
    # The ELF symbol table stays, so that a report names functions even
    # without the .debug file.
    set(strip --strip-debug)
  endif()
  set(file "$<TARGET_FILE:${name}>")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "${file}" "${file}.debug"
    COMMAND "${CMAKE_OBJCOPY}" ${strip} "--add-gnu-debuglink=${file}.debug"
      "${file}"
    VERBATIM)
endfunction()
