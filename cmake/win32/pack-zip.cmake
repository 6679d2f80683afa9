# cmake -DZIP=... -DFOLDER=... -DFILES=a|b|c -DREADME=... -DPLG_VERSION=...
#   -P pack-zip.cmake
# Makes ZIP with one folder FOLDER (made in the current directory) that
# holds FILES, README-win32.txt from the template README, and SHA256SUMS
# over both, in sha256sum's format.
foreach(var ZIP FOLDER FILES README PLG_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pack-zip.cmake: ${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
string(REPLACE "|" ";" FILES "${FILES}")
file(COPY ${FILES} DESTINATION "${FOLDER}")
# Notepad before Windows 10 shows a file of bare LF line ends as one line.
configure_file("${README}" "${FOLDER}/README-win32.txt" @ONLY
  NEWLINE_STYLE CRLF)

set(names README-win32.txt)
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  file(SHA256 "${FOLDER}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${FOLDER}/SHA256SUMS" "${sums}")

get_filename_component(zip_dir "${ZIP}" DIRECTORY)
file(MAKE_DIRECTORY "${zip_dir}")
# Written aside and renamed, so that a zip that is there is whole.
file(ARCHIVE_CREATE OUTPUT "${ZIP}.part" PATHS "${FOLDER}" FORMAT zip)
file(RENAME "${ZIP}.part" "${ZIP}")
