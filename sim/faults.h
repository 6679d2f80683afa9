// Answers that attack a client's memory and patience rather than its
// files: a compressed page that expands without measure, a page that never
// ends, captcha images too large in bytes or in pixels.
#ifndef PLG_SIM_FAULTS_H
#define PLG_SIM_FAULTS_H

#include <httplib.h>

#include <cstdint>
#include <string>

#include "services.h"

// What the gzip bomb expands to: 2 GiB of zeros.
constexpr std::uint64_t kGzipBombExpanded = std::uint64_t{2} << 30;
// A captcha "image" of this many bytes: a small GIF, then padding.
constexpr std::size_t kHugeCaptchaBytes = 5 << 20;

// A page of Content-Encoding gzip, about 2 MiB, that expands to
// kGzipBombExpanded bytes; made from a few KiB kept for every request.
void SendGzipBomb(httplib::Response &response);

// A page sent in chunks of 1 MiB until the client goes away or the server
// stops.
void SendEndlessPage(const httplib::Request &request,
                     httplib::Response &response, const Faults &faults);

// A GIF whose header declares 65535x32767 pixels, in a few dozen bytes.
std::string HugePixelsGif();

// A 16-bit binary PGM of 1000x1000 pixels (2 MB): no format captchas come
// in, and one that a decoder not made for hostile files was seen to read
// past its buffer on.
std::string Pgm16Captcha();

// A GIF whose screen is 1x1 and whose first frame declares 20000x20000
// pixels: a bound that reads only the screen lets it through.
std::string FrameBombGif();

// kHugeCaptchaBytes of a GIF.
void SendHugeCaptcha(httplib::Response &response);

#endif
