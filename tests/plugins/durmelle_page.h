// A Durmelle download page, as the frame tests and the resolver tests use it.
#ifndef PLG_TESTS_DURMELLE_PAGE_H
#define PLG_TESTS_DURMELLE_PAGE_H

#include <string>

inline const std::string kDurmelleLink = "http://durmelle.com/file/abc123";
inline const std::string kDurmelleDirect =
    "http://dl1.durmelle.com/abc123/report.pdf";
inline const std::string kDurmellePage =
    "<html><body><h1>report.pdf</h1>\r\n"
    "<a href=\"http://durmelle.com/\">Home</a>\r\n"
    "<p><a href=\"" +
    kDurmelleDirect +
    "\">Download report.pdf</a></p>\r\n"
    "<p>File size: 1.2 MB</p><a href=\"http://durmelle.com/faq\">FAQ</a>\r\n"
    "</body></html>";

#endif
