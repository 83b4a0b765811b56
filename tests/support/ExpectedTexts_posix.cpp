// UTF-8 forms, keep-alive defaults in seconds and POSIX error numbers.
#include "support/ExpectedTexts.h"

#include <cerrno>

namespace testing_support {

const char kUnknownResponseText[] =
    "Unable to identify the response\xEF\xBC\x8Cmaybe the API version is low";
// "丢弃未知报文"
const char kDropUnknownFrameText[] =
    "\xE4\xB8\xA2\xE5\xBC\x83\xE6\x9C\xAA\xE7\x9F\xA5\xE6\x8A\xA5\xE6\x96\x87";
const char kDefaultSetSockLine[] = "SetSock:ND-0:KA-0:KV-600:30:6-0";
const char kLogPathSeparator[] = "/";
const int kPeerGoneSendErrors[2] = {EPIPE, ECONNRESET};

}  // namespace testing_support
