# add_plugin(<Name> <sources>...): builds <Name>.plg into PLG_DIST_DIR from a
# resolver's sources and the shared frame, exporting the three entry points
# and nothing else.
function(add_plugin name)
  add_library(${name} MODULE ${ARGN})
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
  else()
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/common/plugin.map")
    if(NOT PLG_SANITIZE)
      target_link_options(${name} PRIVATE "-Wl,--no-undefined")
    endif()
  endif()
endfunction()
