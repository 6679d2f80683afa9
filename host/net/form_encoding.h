// A plug-in's field list as an application/x-www-form-urlencoded body.
#ifndef PLGHOST_FORM_ENCODING_H
#define PLGHOST_FORM_ENCODING_H

#include <string>

// Each LF-ended line is split at its first "=" into name and value, both
// percent-encoded byte for byte (all but A-Z a-z 0-9 - . _ ~); a line
// without "=" is a name with an empty value; empty lines are skipped.
// Spaces go as %20, not "+": both mean a space in a form body.
std::string EncodeFieldList(const std::string &fields);

#endif
