// The answer of serve's HTTP front to a request that it refuses before any
// route sees it.
#ifndef PLGHOST_GATE_REFUSAL_H
#define PLGHOST_GATE_REFUSAL_H

#include <string>

// The whole answer, head and body, for status 413, 414, 417, 431 or 501
// (any other is a 400): words in JSON for a request under /api/ (api),
// plain text otherwise. It closes the connection: the rest of the refused
// request is never read as a request.
std::string GateRefusal(int status, bool api);

#endif
