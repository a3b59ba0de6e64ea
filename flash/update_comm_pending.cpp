// The flash update engine is not part of this build yet: a run that would write flash fails
// plainly instead of reporting success.
#include "flash/update_comm.h"
#include "update/log.h"

int UPDATE_UpdateAll(UpdateCtx *)
{
    LOG_BOTH("flash update is not available in this build");
    return UPDATE_ERR_FAIL;
}
