// The export macro of the cache server's client library ZORMemoryClient.
#pragma once

#define ZORMEMORY_API __attribute__((visibility("default")))
