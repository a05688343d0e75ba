// The host's record folder: what a client was told arrived is on disk whole, even when
// the host is killed at any moment, and a host started again on the folder keeps the
// earlier records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Web/Server/WebServerTesting.h"

namespace Brenmoor::Testing {
namespace {

namespace fs = std::filesystem;
using WebServer::BodyOf;
using WebServer::Fetch;
using WebServer::StatusOf;

std::string Post(int port, const std::string& body) {
    return Fetch(static_cast<std::uint16_t>(port),
                 "POST /sync/server.asp?Command=remotesave&Object=Basket HTTP/1.1\r\nHost: "
                 "127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The records of the folder by file name; any other file is left out.
std::map<std::string, std::string> Records(const fs::path& folder) {
    std::map<std::string, std::string> records;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        records[name] = bytes.str();
    }
    return records;
}

TEST(RecordingTest, EachBodyIsKeptWithItsRequestAndAnsweredByItsRoute) {
    TempDir folder;
    TestHostProcess host(false, TestHostProcess::Folder() + "/fixtures", folder.str());
    ASSERT_GT(host.port(), 0);
    const std::string reply = Post(host.port(), "<Basket BasketID=\"9\"/>");
    EXPECT_EQ(StatusOf(reply), 200) << reply;
    EXPECT_EQ(BodyOf(reply), "<ResponseSuccess/>\n");
    // A request without a body is only in the in-memory record.
    EXPECT_EQ(StatusOf(WebServer::Get(host.port(), "/login.asp?Action=LoginGuest")), 200);
    const auto records = Records(folder.path());
    ASSERT_EQ(records.size(), 1u);
    const std::string& kept = records.begin()->second;
    EXPECT_EQ(records.begin()->first, "000001.http");
    EXPECT_TRUE(kept.starts_with("POST /sync/server.asp?Command=remotesave&Object=Basket HTTP/1.1"))
        << kept;
    EXPECT_TRUE(kept.ends_with("\r\n\r\n<Basket BasketID=\"9\"/>")) << kept;
}

TEST(RecordingTest, AFolderThatCannotBeMadeStopsTheHost) {
    TempDir scratch;
    std::ofstream(scratch.path() / "file") << "x";
    TestHostProcess host(false, TestHostProcess::Folder() + "/fixtures",
                         (scratch.path() / "file" / "records").string());
    EXPECT_EQ(host.port(), 0);
}

// Hosts on one folder are killed at seeded random moments once a client's posts are
// answered: every body the client saw answered is in a whole record, and no record is
// overwritten.
TEST(RecordingTest, AKilledHostLosesNoAcknowledgedRecord) {
    TempDir folder;
    std::mt19937 random(20261215);
    std::vector<std::string> acknowledged;
    int sent = 0;
    for (int round = 0; round < 6; ++round) {
        TestHostProcess host(false, TestHostProcess::Folder() + "/fixtures", folder.str());
        ASSERT_GT(host.port(), 0);
        Pipe<> answered;
        std::thread client([&] {
            for (;;) {
                const std::string body = "<Basket BasketID=\"" + std::to_string(++sent) + "\"/>";
                if (StatusOf(Post(host.port(), body)) != 200) return;
                acknowledged.push_back(body);
                answered.Send('a');
            }
        });
        WaitPastFirst(answered, host.pid(), std::chrono::milliseconds(random() % 60));
        kill(host.pid(), SIGKILL);
        client.join();
    }
    ASSERT_FALSE(acknowledged.empty());
    std::map<std::string, int> found;
    for (const auto& [name, record] : Records(folder.path())) {
        const size_t body = record.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << name;
        EXPECT_TRUE(record.ends_with("\"/>")) << name << " is cut short";
        ++found[record.substr(body + 4)];
    }
    for (const std::string& body : acknowledged) EXPECT_EQ(found[body], 1) << body;
}

}  // namespace
}  // namespace Brenmoor::Testing
