// Test fixture of the sync folder handler: a scratch registry naming a master data
// folder and its sync copy for the application "shop", and data sets whose files all
// carry one version mark, so a check can tell a complete old or new set from a mixed,
// partial or missing one.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileRegManager/SyncFileHandler.h"
#include "FileRegManager/Testing.h"

namespace Brenmoor::FileRegManager::Testing {

namespace fs = std::filesystem;

class SyncFixture : public ::testing::Test {
protected:
    static constexpr int kFiles = 6;

    void SetUp() override {
        root_ = env_ / "shop";
        fs::create_directories(root_ / "logs");
        Configure((root_ / "Data").string(), (root_ / "Data_Sync").string());
    }

    // Names the data pair in the table store's key and the log folder.
    void Configure(const std::string& master, const std::string& sync,
                   const std::string& appValues = "") {
        ImportRegistry(
            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
            "\"EventLogPath\"=\"" +
            RegText((root_ / "logs").string()) +
            "\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
            "\"shop\"=\"" +
            RegText(master) +
            "\"\n"
            "\"shop_Sync\"=\"" +
            RegText(sync) +
            "\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\shop]\n" +
            appValues);
    }

    // A data set of kFiles files (two in a sub-folder), each holding `version`.
    static void WriteSet(const fs::path& folder, int version) {
        fs::create_directories(folder / "tables");
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file =
                (i < 2 ? folder / "tables" : folder) / ("t" + std::to_string(i) + ".tbl");
            std::ofstream(file, std::ios::trunc) << "v" << version << std::string(1000 + i, '.');
        }
    }
    // The version every file of a complete set holds; -1 for anything else.
    static int SetVersion(const fs::path& folder) {
        int version = -2;
        int count = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            std::ifstream in(it->path());
            std::stringstream text;
            text << in.rdbuf();
            int v = -1;
            if (std::sscanf(text.str().c_str(), "v%d", &v) != 1) return -1;
            if (version != -2 && v != version) return -1;
            version = v;
            ++count;
        }
        return ec || count != kFiles ? -1 : version;
    }
    std::string LogText() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(root_ / "logs")) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }
    // The log's lines without their times.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(LogText());
        for (std::string line; std::getline(in, line);) {
            if (line.ends_with('\r')) line.pop_back();
            lines.push_back(line.size() > 11 ? line.substr(11) : line);
        }
        return lines;
    }
    static Error Raised(const std::function<void()>& body) {
        try {
            body();
        } catch (const Error& e) {
            return e;
        }
        return Error(0, u"", u"");
    }

    Brenmoor::Testing::TestEnvironment env_;
    fs::path root_;
};

}  // namespace Brenmoor::FileRegManager::Testing
