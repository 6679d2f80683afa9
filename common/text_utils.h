// Byte-text searches over pages in the host's single-byte code page
// (Windows-1251). Positions are 1-based, as the resolvers count them;
// absence is a value: 0 from forward searches, -1 from BackPos, the empty
// text from extractions. Texts hold no zero byte.
#ifndef PLG_COMMON_TEXT_UTILS_H
#define PLG_COMMON_TEXT_UTILS_H

#include <span>
#include <string>
#include <string_view>

// Windows-1251 letter case of a byte; a byte that is no letter maps to
// itself. A fixed table: the C locale would differ between platforms.
char LowerCase(char c);
char UpperCase(char c);

// Start of the last occurrence of pattern that ends strictly before
// position, and never on the text's last byte; -1 when there is none. The
// first byte matches in either code-page case, the rest with ASCII folding.
int BackPos(std::string_view pattern, std::string_view text, int position);

// Start of the first exact occurrence of pattern at or after offset (below
// 1 counts as 1); 0 when there is none or either text is empty.
int PosFrom(std::string_view pattern, std::string_view text, int offset);

// PosFrom from the start: the plain first-occurrence search of markers.
inline int Pos(std::string_view pattern, std::string_view text) {
  return PosFrom(pattern, text, 1);
}

// Position of the first byte of text that occurs in chars; 0 when none.
int FirstOfChars(std::string_view chars, std::string_view text);

// Cuts text at each delimiter into slots.size() pieces, in order; pieces
// beyond the last slot are dropped, slots left over are empty, and a
// delimiter at the very end starts no further piece. Needs one slot.
void SplitText(const std::string &text, std::span<std::string> slots,
               char delimiter);

// The link up to, not including, the first "/" at or after position 8 (the
// byte after "http://"); empty when there is none.
std::string SiteRoot(const std::string &url);

// Extractions by the copy rule: a start below 1 counts as 1, a start past
// the end or a negative count gives the empty text, a count past the end
// stops there.
std::string CopyText(const std::string &text, int start, int count);
std::string CopyFrom(const std::string &text, int start);

#endif
