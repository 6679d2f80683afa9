# What `cmake --install` puts where (GNUInstallDirs, relative to the prefix
# so that --prefix, DESTDIR and CPack can place it), the man pages and shell
# completions made from the programs' own command lines, and the .deb.
# Tests, benchmarks and fuzz targets install nothing.

# The Linux plug-ins: every target of plugins/ (one add_plugin line each).
get_property(plg_plugin_targets DIRECTORY "${PROJECT_SOURCE_DIR}/plugins"
  PROPERTY BUILDSYSTEM_TARGETS)
install(TARGETS ${plg_plugin_targets}
  LIBRARY DESTINATION "${PLG_INSTALL_PLUGINDIR}")

set(plg_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/plghost")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${plg_docdir}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${plg_docdir}/docs")

# No licence file in the repository yet: the copyright file says so, with
# this placeholder, until the project chooses one.
set(PLG_PACKAGE_LICENSE "UNSPECIFIED (no licence chosen yet)" CACHE STRING
  "Licence named in share/doc/plghost/copyright")
set(PLG_PACKAGE_MAINTAINER "plg maintainers <maintainers@plg.invalid>"
  CACHE STRING "Maintainer field of the .deb")
configure_file("${PROJECT_SOURCE_DIR}/cmake/copyright.in"
  "${CMAKE_BINARY_DIR}/generated/copyright" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/generated/copyright"
  DESTINATION "${plg_docdir}")

if(PLG_BUILD_TOOLS)
  install(TARGETS plghost plgsim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  # The captcha model, found by plghost relative to its own folder.
  install(FILES "${PROJECT_SOURCE_DIR}/ocr/model/captcha.onnx"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/plghost")

  # Made by the built programs at every build where they changed, so that
  # they cannot drift from --help: man pages by help2man from --help-all
  # (plghost: every command's options) and --version, completions by
  # `plghost completion SHELL`.
  set(gen "${CMAKE_BINARY_DIR}/generated")
  find_program(PLG_HELP2MAN help2man)
  if(PLG_HELP2MAN)
    configure_file("${PROJECT_SOURCE_DIR}/host/cli/plghost.h2m.in"
      "${gen}/plghost.h2m" @ONLY)
    add_custom_command(OUTPUT "${gen}/man/plghost.1"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${gen}/man"
      COMMAND "${CMAKE_COMMAND}" -E env PLGHOST=$<TARGET_FILE:plghost>
        "${PLG_HELP2MAN}" --no-info --section=1
        "--name=resolve download-page links with link-resolver plug-ins and download the files"
        "--include=${gen}/plghost.h2m" "--output=${gen}/man/plghost.1"
        "${PROJECT_SOURCE_DIR}/cmake/plghost-help2man"
      DEPENDS plghost "${gen}/plghost.h2m"
        "${PROJECT_SOURCE_DIR}/cmake/plghost-help2man"
      COMMENT "Man page plghost.1 (help2man)"
      VERBATIM)
    add_custom_command(OUTPUT "${gen}/man/plgsim.1"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${gen}/man"
      COMMAND "${PLG_HELP2MAN}" --no-info --section=1
        "--name=a local simulator of the Tessivo, Kalvora and Durmelle file hosts"
        "--include=${PROJECT_SOURCE_DIR}/sim/plgsim.h2m"
        "--output=${gen}/man/plgsim.1" $<TARGET_FILE:plgsim>
      DEPENDS plgsim "${PROJECT_SOURCE_DIR}/sim/plgsim.h2m"
      COMMENT "Man page plgsim.1 (help2man)"
      VERBATIM)
    add_custom_target(plg_man_pages ALL
      DEPENDS "${gen}/man/plghost.1" "${gen}/man/plgsim.1")
    install(FILES "${gen}/man/plghost.1" "${gen}/man/plgsim.1"
      DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  else()
    message(WARNING "help2man not found (scripts/deps installs it): no man "
      "pages are built or installed")
  endif()

  set(plg_completions
    "bash:${gen}/completions/plghost.bash:bash-completion/completions/plghost"
    "zsh:${gen}/completions/_plghost:zsh/vendor-completions/_plghost"
    "fish:${gen}/completions/plghost.fish:fish/vendor_completions.d/plghost.fish")
  set(plg_completion_files)
  foreach(entry IN LISTS plg_completions)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 shell)
    list(GET entry 1 file)
    list(GET entry 2 destination)
    get_filename_component(folder "${destination}" DIRECTORY)
    get_filename_component(name "${destination}" NAME)
    add_custom_command(OUTPUT "${file}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${gen}/completions"
      COMMAND sh -c "\"$0\" completion ${shell} > \"$1\""
        $<TARGET_FILE:plghost> "${file}"
      DEPENDS plghost
      COMMENT "Completion for ${shell} (plghost completion ${shell})"
      VERBATIM)
    list(APPEND plg_completion_files "${file}")
    install(FILES "${file}"
      DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/${folder}" RENAME "${name}")
  endforeach()
  add_custom_target(plg_completions ALL DEPENDS ${plg_completion_files})
endif()

# `make package`: build/native/package/plghost_VERSION_ARCH.deb, its
# binaries stripped, their debug info in plghost-dbgsym_VERSION_ARCH.ddeb
# (/usr/lib/debug/.build-id/, found by gdb through the build id).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plghost)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${PLG_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLG_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "link resolver and downloader for file-hosting services")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "link resolver and downloader for file-hosting services
plghost loads link-resolver plug-ins, gives them HTTP through libcurl,
shows or reads their captchas, and prints the direct link of a download
page (plghost resolve) or downloads the file (plghost get): resumable,
over several connections, or handed to a running aria2c.
.
The package holds plghost, its plug-ins for the Tessivo, Kalvora and
Durmelle services, and plgsim, a local simulator of those services.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
include(CPack)
