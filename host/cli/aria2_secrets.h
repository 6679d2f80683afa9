// serve's aria2 daemons and their secrets, which never come from its
// command line: a file of the owner's only, the config file or the
// environment.
#ifndef PLGHOST_ARIA2_SECRETS_H
#define PLGHOST_ARIA2_SECRETS_H

#include <map>
#include <string>
#include <vector>

#include "cli/options.h"
#include "run/aria2_pool.h"

// The secrets a --aria2-secret-file holds: one line for every daemon, or
// lines "URL SECRET" per daemon (blank lines and # comments skipped).
struct Aria2SecretFile {
  std::string forAll;
  std::map<std::string, std::string> byUrl;
};
// Reads path, refused when group or others may read or write it. False
// with error (which never holds a secret) when it cannot be used.
bool ReadAria2SecretFile(const std::string &path, Aria2SecretFile &secrets,
                         std::string &error);

// Each --aria2-rpc (the default without any) with its secret: the file's
// line for it, else the file's line for all, else [serve]'s aria2-secret,
// else PLGHOST_ARIA2_SECRET.
bool ServeDaemons(const Options &o, std::vector<Aria2Daemon> &daemons,
                  std::string &error);

#endif
