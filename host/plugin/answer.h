// What a plug-in's answer text means to the user.
#ifndef PLGHOST_ANSWER_H
#define PLGHOST_ANSWER_H

#include <optional>
#include <string>

#include "core/exit_codes.h"

// An answer text: a body, then optionally "|" and a decimal number.
struct ResultText {
  std::string body;
  std::optional<long> number;
};
ResultText ParseResultText(const std::string &text);

enum class Outcome {
  kResolved, // a direct link
  kNotFound,
  kDeleted,
  kCodeWrong, // the service rejected the code: try a new captcha
  kBusy,      // the service says: later
  kNoImage,   // the captcha image did not arrive
  kRefused,   // a plug-in error status
  kOther,     // a status message this host does not know
};

struct Verdict {
  Outcome outcome;
  std::string status;  // a stable word for scripts
  std::string message; // for people
  ExitCode exitCode;
  bool retry; // worth another attempt with a new captcha
};
Verdict Judge(const ResultText &answer);

#endif
