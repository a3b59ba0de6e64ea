// The second stage is not part of this build yet: a pass that would hand its writes to the
// package's own updater fails plainly, with nothing written.
#include "flash/second_stage.h"
#include "update/log.h"

int UPDATE_RunSecondStage(UpdateCtx *, LinkPair *)
{
    LOG_BOTH("the package's own updater cannot be run: second stage is not available in this build");
    return UPDATE_ERR_FAIL;
}
