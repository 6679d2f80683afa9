// How deep a JSON text nests, found without parsing it: the parser's
// values are freed recursively, and a body of a hundred thousand "[" would
// end the process before any check of the parsed value.
#ifndef PLGHOST_JSON_DEPTH_H
#define PLGHOST_JSON_DEPTH_H

#include <string_view>

// The deepest a body of the API may nest.
constexpr int kMaxJsonDepth = 32;

// Whether text opens more than limit arrays or objects inside each other,
// brackets inside strings (escaped quotes included) not counted. Text that
// is no JSON is judged as far as it goes: the parser refuses it after.
bool NestsDeeperThan(std::string_view text, int limit);

#endif
