// plghost's exit status: stable numbers, documented in --help and README.
#ifndef PLGHOST_EXIT_CODES_H
#define PLGHOST_EXIT_CODES_H

enum ExitCode : int {
  kExitOk = 0,
  kExitNoAnswer = 1, // no answer, an unexpected page or a plug-in error
  kExitNoPlugin = 2, // no plug-in announced the link's host
  kExitNetwork = 3,  // a transfer failed
  kExitCaptcha = 7,  // captcha not solved after the retries
  kExitBusy = 10,    // temporarily unavailable (slots busy, state in use)
  kExitDead = 13,    // link dead: not found, deleted
  kExitUsage = 15,   // bad command line
  kExitWrite = 23,   // a local write failed (the number curl uses)
};

inline const char *kExitCodeHelp =
    "Exit status:\n"
    "  0   success\n"
    "  1   no answer from the plug-in, or an unexpected page\n"
    "  2   no plug-in for the link's host\n"
    "  3   network error (also: aria2's RPC failed)\n"
    "  7   captcha not solved after the retries\n"
    "  10  temporarily unavailable (download slots busy, state folder in use)\n"
    "  13  link dead (file not found or deleted)\n"
    "  15  bad command line or config file\n"
    "  23  local write error (output folder, disk full, cookie jar)\n"
    "  130 stopped by Ctrl-C (SIGINT); 143 stopped by SIGTERM\n"
    "With several links, the status of the first link that failed.\n";

#endif
