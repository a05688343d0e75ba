// The export macro of the data source manager; default visibility is hidden.
#pragma once

#define CONDUIT_API __attribute__((visibility("default")))
