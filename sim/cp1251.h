// Windows-1251 for the Russian pages, which are written in UTF-8 here.
#ifndef PLG_SIM_CP1251_H
#define PLG_SIM_CP1251_H

#include <string>
#include <string_view>

// utf8 in Windows-1251: ASCII as it is, Cyrillic letters and the few
// punctuation marks the pages use mapped, anything else as "?".
std::string ToCp1251(std::string_view utf8);

#endif
