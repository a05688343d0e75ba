/*
 * Gives the base class's virtual destructor its definition outside the header.
 */
#include "Plinth/CLastError.h"

namespace Brenmoor::CoreLibrary {

CLastError::~CLastError() = default;

}  // namespace Brenmoor::CoreLibrary
