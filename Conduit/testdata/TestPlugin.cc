// Tests only: a plug-in library registering the data source "TestSource", whose
// plug-in objects count themselves so a test can see them made and deleted.
#include <atomic>
#include <cstdint>

#include "Conduit/CConduit.h"
#include "Conduit/testdata/MemoryTable.h"

namespace {

std::atomic<int> g_livePlugins{0};

class TestPlugin : public Brenmoor::Conduit::CAbcDatasourcePlugin {
public:
    TestPlugin() { ++g_livePlugins; }
    ~TestPlugin() override { --g_livePlugins; }
    LONG GetCapabilities() override { return 0xF; }
    Brenmoor::Conduit::CTablePtr CreateTable() override {
        return Brenmoor::Conduit::CTablePtr(new Brenmoor::Testing::MemoryTable({{u"Name", VT_BSTR}}));
    }
    Brenmoor::Conduit::CBstr GetName() override { return Brenmoor::Conduit::CBstr(u"TestSource"); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool RegisterDatasources(Brenmoor::Conduit::CConduit* manager,
                                                                             std::int32_t) {
    auto* plugin = new TestPlugin;
    if (manager->AddDatasource(plugin)) return true;
    delete plugin;
    return false;
}

extern "C" __attribute__((visibility("default"))) int TestPluginLiveObjects() { return g_livePlugins; }
