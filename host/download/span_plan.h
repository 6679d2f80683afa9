// How a file is shared out over connections: the pure arithmetic, kept
// apart from the transfers so that it can be read and tested as a table.
#ifndef PLGHOST_SPAN_PLAN_H
#define PLGHOST_SPAN_PLAN_H

#include <cstdint>

// The smallest half that a connection takes over near the end of a file.
constexpr int64_t kSmallestTailHalf = 128 * 1024;

// The size of each piece when `left` bytes are shared out at once over at
// most `connections`, none smaller than minSegment: left itself when it is
// less than twice minSegment.
int64_t PieceSize(int64_t left, int64_t minSegment, int connections);

// Whether a free connection should take the second half of the `left`
// bytes a busy one still has to fetch. Always when that half is at least
// minSegment; below it (down to kSmallestTailHalf), when the busy
// connection, at `rate` bytes a second, would take clearly longer than a
// new request needs to start (`startup` seconds) and fetch its half.
bool WorthSplitting(int64_t left, int64_t minSegment, double rate,
                    double startup);

#endif
