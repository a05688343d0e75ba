// Pieces shared by the file-seam sources; not part of the layer's interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

// Whole transfers through the seam; a short write is ERROR_WRITE_FAULT.
DWORD WriteAll(File& file, std::uint64_t offset, std::string_view bytes);
DWORD ReadAll(File& file, std::string* bytes);

}  // namespace Brenmoor::Platform
