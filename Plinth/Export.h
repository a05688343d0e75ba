// The export macro of the core library and the namespace every part of it lives in.
//
// Default visibility is hidden; each exported class or function carries PLINTH_API.
#pragma once

#define PLINTH_API __attribute__((visibility("default")))
