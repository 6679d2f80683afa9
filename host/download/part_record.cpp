#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "download/part_transfer.h"

// What an earlier run left: the part's written spans, as its control file
// says, and only while the part is long enough to hold them.
void PartTransfer::Recall() {
  const int64_t length = part_.sizeWhenTaken();
  std::optional<PartControl> recorded = ReadPartControl(controlPath_);
  if (!recorded)
    return;
  if (recorded->appendOnly) {
    // That format took the part's length for what was written. A part as
    // long as the file may just as well be one allocated at full size and
    // filled in places: the record does not agree with it, so it starts
    // over.
    if (recorded->size >= 0 && length >= recorded->size)
      return;
    recorded->done.Add(0, length);
  }
  recorded->done.ClipTo(length);
  control_ = recorded;
  plan_.Resume(recorded->done, recorded->size);
  savedDone_ = plan_.done();
}

bool PartTransfer::SaveControl() {
  if (!control_)
    return true;
  control_->done = plan_.done();
  if (!WritePartControl(controlPath_, *control_))
    return false;
  savedDone_ = plan_.done();
  controlSaved_ = TransferClock::now();
  return true;
}

// Writes the control file with every span written, so that a later run
// goes on from there. On a full disk, the part's room past its last
// written byte is given back, then a little of its written end, until the
// record fits; false when it still does not.
bool PartTransfer::RecordForResume() {
  if (!control_ || SaveControl())
    return true;
  const int fd = part_.fd();
  struct stat info {};
  if (fstat(fd, &info) != 0)
    return false;
  const int64_t written =
      plan_.done().spans().empty() ? 0 : plan_.done().spans().back().end;
  for (const int64_t giveBack :
       {int64_t{0}, int64_t{64} << 10, int64_t{1} << 20, int64_t{16} << 20}) {
    const int64_t keep = std::max<int64_t>(0, written - giveBack);
    if (ftruncate(fd, std::min<int64_t>(keep, info.st_size)) != 0)
      return false;
    plan_.ClipTo(keep);
    if (SaveControl())
      return true;
  }
  return false;
}
