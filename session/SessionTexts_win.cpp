// GBK forms.
#include "session/SessionTexts.h"

namespace session_texts {

const char kUnknownResponse[] =
    "Unable to identify the response\xA3\xACmaybe the API version is low";
const char kDropUnknownFrameFormat[] = "\xB6\xAA\xC6\xFA\xCE\xB4\xD6\xAA\xB1\xA8\xCE\xC4,type:%u";

}  // namespace session_texts
