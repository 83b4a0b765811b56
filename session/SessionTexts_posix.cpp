// UTF-8 forms.
#include "session/SessionTexts.h"

namespace session_texts {

const char kUnknownResponse[] =
    "Unable to identify the response\xEF\xBC\x8Cmaybe the API version is low";
const char kDropUnknownFrameFormat[] =
    "\xE4\xB8\xA2\xE5\xBC\x83\xE6\x9C\xAA\xE7\x9F\xA5"
    "\xE6\x8A\xA5\xE6\x96\x87,type:%u";

}  // namespace session_texts
