// The language carry-over is not part of this build yet: the new firmware starts with its own
// default language, and the log says so.
#include "custom/language.h"
#include "update/log.h"

void UPDATE_AdaptLanguage(void) { LOG_BOTH("language carry-over is not available in this build"); }
