// Customisation is not part of this build yet: the archive is reported as not applied, and the
// pass goes on with the firmware's own settings.
#include "custom/custom_archive.h"
#include "update/log.h"

int UPDATE_LoadCustom(const char *)
{
    LOG_BOTH("customisation is not available in this build");
    return -1;
}
