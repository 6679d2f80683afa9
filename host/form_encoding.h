// A plug-in's field list as an application/x-www-form-urlencoded body.
#ifndef PLGHOST_FORM_ENCODING_H
#define PLGHOST_FORM_ENCODING_H

#include <string>

// Each LF-ended line is split at its first "=" into name and value, both
// percent-encoded byte for byte (all but A-Z a-z 0-9 - . _ ~); a line
// without "=" is a name with an empty value; empty lines are skipped.
std::string EncodeFieldList(const std::string &fields);

std::string PercentEncode(const std::string &bytes);

#endif
