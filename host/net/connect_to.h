// curl's --connect-to entries, as plghost takes them from its user.
#ifndef PLGHOST_CONNECT_TO_H
#define PLGHOST_CONNECT_TO_H

#include <string>

// Why entry is no curl --connect-to entry HOST1:PORT1:HOST2:PORT2 (every
// part may be empty; ports from 1 to 65535; IPv6 addresses in brackets);
// empty when it is one.
std::string ConnectToError(const std::string &entry);

#endif
