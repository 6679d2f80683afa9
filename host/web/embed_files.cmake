# cmake -DOUTPUT=FILE.cpp -DFILES="a;b" -P embed_files.cmake
# Writes FILE.cpp defining PageFiles() with the bytes of each file.
set(body "")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR bytes "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  # Lines of 16 bytes.
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" hex "${hex}")
  get_filename_component(name "${file}" NAME)
  string(APPEND body "const char file${index}[] = {\n${hex}'\\0'};\n")
  string(APPEND entries
    "      {\"${name}\", std::string_view(file${index}, ${bytes})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}" "// Made by embed_files.cmake from host/web/page/; not to be edited.
#include \"web/page_files.h\"

namespace {
${body}} // namespace

const std::vector<PageFile> &PageFiles() {
  static const std::vector<PageFile> files = {
${entries}  };
  return files;
}
")
