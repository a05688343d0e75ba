// The sample shop as a customer's machine has it, with its runtime host program running:
// the shop installed into a scratch folder by sample/shop/prepare (registry, drives, the
// install folder with the host program and the pages, event logs), its data folder
// replaced by a copy of another (the benchmark data), and the host program started from
// the install folder as the launcher starts it, with that registry and drives and a
// runtime folder of its own, so that several hosts run side by side. No application is
// named, so the host opens no browser window beside the measured pages.
//
// `environment` ("NAME=VALUE" each) is added to the host's environment: an allocator
// preloaded, malloc tunables. The host ends with the object (SIGTERM, SIGKILL when it has
// not ended within a minute). Used by one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Brenmoor::Bench {

// The port of the runtime host's line "Brenmoor Runtime: http://localhost:<port>/..." in
// `said` (its standard error), or 0 before it is written.
std::uint16_t AnnouncedPort(const std::filesystem::path& said);

class ShopHost {
public:
    // Installs into `scratch` (a folder that does not exist yet) over a copy of the table
    // files in `data`, and starts the host, which serves on `firstPort` or the next free
    // port after it.
    ShopHost(const std::filesystem::path& scratch, const std::filesystem::path& data,
             std::uint16_t firstPort, const std::vector<std::string>& environment);
    ~ShopHost();
    ShopHost(const ShopHost&) = delete;
    ShopHost& operator=(const ShopHost&) = delete;

    // The port the host serves on; 0 when it did not start (said on standard error).
    std::uint16_t port() const { return port_; }
    // The host's process, for a profiler; 0 when it did not start.
    pid_t pid() const { return pid_; }

private:
    bool Install(const std::filesystem::path& data, std::uint16_t firstPort);
    pid_t Start(const std::vector<std::string>& environment) const;

    std::filesystem::path scratch_;
    pid_t pid_ = 0;
    std::uint16_t port_ = 0;
};

}  // namespace Brenmoor::Bench
