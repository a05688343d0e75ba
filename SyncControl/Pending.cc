// The run loop's calls into members that come with the host queries and uploads and
// with the checksum members. Until they land, an upload action fails its run (nothing
// is sent, nothing is swapped in) and a checksum is not checked (the run loop never
// used the outcome).
#include "SyncControl/Control.h"

namespace Brenmoor::SyncControl {

void Control::StartUpload(const CW_Action& action) {
    throw Platform::Basic::Error(Platform::Basic::kInvalidProcedureCall,
                                 u"TidewellControl.SyncroniseNext",
                                 u"Action '" + action.ID + u"': uploads are not available yet");
}

bool Control::CheckChecksum(const std::u16string&, const std::u16string&, const std::u16string&) {
    return false;
}

}  // namespace Brenmoor::SyncControl
