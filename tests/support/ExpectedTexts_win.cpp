// GBK forms, keep-alive defaults in milliseconds and Winsock error numbers.
#include "support/ExpectedTexts.h"

namespace testing_support {

const char kUnknownResponseText[] =
    "Unable to identify the response\xA3\xACmaybe the API version is low";
// "丢弃未知报文"
const char kDropUnknownFrameText[] = "\xB6\xAA\xC6\xFA\xCE\xB4\xD6\xAA\xB1\xA8\xCE\xC4";
const char kDefaultSetSockLine[] = "SetSock:ND-0:KA-0:KV-60000:1000:60-0";
const char kLogPathSeparator[] = "\\";
// WSAECONNRESET and WSAECONNABORTED.
const int kPeerGoneSendErrors[2] = {10054, 10053};

}  // namespace testing_support
