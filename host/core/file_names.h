// Names for downloaded files. Every name comes from a server, so it is
// reduced to one plain, visible entry of the output folder before use.
#ifndef PLGHOST_FILE_NAMES_H
#define PLGHOST_FILE_NAMES_H

#include <cstddef>
#include <string>
#include <vector>

// The longest name most file systems take, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// A name from a server made safe as a file name in a folder of ours: only
// the part after the last "/" or "\", no control bytes, no leading dots or
// spaces (never a hidden file), no trailing dots or spaces, never "." or
// "..", at most maxBytes bytes with the extension kept; "download" when
// nothing is left.
std::string SafeFileName(const std::string &name,
                         size_t maxBytes = kMaxNameBytes);

// The n-th alternative to a safe name: "NAME.n.ext" ("archive.1.zip",
// "README.2"), shortened to at most maxBytes bytes with the extension and
// the number kept. n == 0 gives the name itself, shortened alike. Each n
// gives a name of its own, never the name itself, while maxBytes leaves
// room for a byte of the name, the number and the extension (16 is enough
// for any).
std::string NumberedName(const std::string &name, int n,
                         size_t maxBytes = kMaxNameBytes);

#endif
