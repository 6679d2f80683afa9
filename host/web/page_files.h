// The page's files (host/web/page/), built into the binary.
#ifndef PLGHOST_PAGE_FILES_H
#define PLGHOST_PAGE_FILES_H

#include <string_view>
#include <vector>

struct PageFile {
  std::string_view name; // "index.html"
  std::string_view bytes;
};

const std::vector<PageFile> &PageFiles();

#endif
