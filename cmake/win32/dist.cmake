# The zip of the Windows plug-ins for the host's users: the stripped DLLs,
# README-win32.txt and SHA256SUMS in one folder. Built with the plug-ins.
set(PLG_ZIP_DIR "${CMAKE_BINARY_DIR}/zip" CACHE PATH
  "Where the zip of the Windows plug-ins is placed")
set(PLG_WIN32_ZIP_NAME "plghost-plugins-win32-${PROJECT_VERSION}")
# In the cache for `make dist-win32`, which names it.
set(PLG_WIN32_ZIP "${PLG_ZIP_DIR}/${PLG_WIN32_ZIP_NAME}.zip" CACHE INTERNAL
  "The zip of the Windows plug-ins")

get_property(plugins GLOBAL PROPERTY PLG_PLUGINS)
set(files "")
foreach(plugin IN LISTS plugins)
  list(APPEND files "$<TARGET_FILE:${plugin}>")
endforeach()
set(stage "${CMAKE_BINARY_DIR}/zip-stage")
add_custom_command(OUTPUT "${PLG_WIN32_ZIP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${stage}"
  COMMAND "${CMAKE_COMMAND}" -E chdir "${stage}"
    "${CMAKE_COMMAND}" "-DZIP=${PLG_WIN32_ZIP}"
    "-DFOLDER=${PLG_WIN32_ZIP_NAME}" "-DFILES=$<JOIN:${files},|>"
    "-DREADME=${CMAKE_CURRENT_LIST_DIR}/README-win32.txt.in"
    "-DPLG_VERSION=${PROJECT_VERSION}"
    -P "${CMAKE_CURRENT_LIST_DIR}/pack-zip.cmake"
  DEPENDS ${plugins} "${CMAKE_CURRENT_LIST_DIR}/pack-zip.cmake"
    "${CMAKE_CURRENT_LIST_DIR}/README-win32.txt.in"
  COMMENT "Packing ${PLG_WIN32_ZIP_NAME}.zip"
  VERBATIM)
add_custom_target(dist-win32 ALL DEPENDS "${PLG_WIN32_ZIP}")
