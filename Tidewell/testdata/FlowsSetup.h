// Tests and benchmarks only: the set-up that the synchronisation flows run against
// (header only, no test framework).
//
// FlowRegistryText: the registry text of the local model Client (this folder's sync.xml)
// with its revision files in `revisions`, the table store plug-in and its container
// "shop" at `shop` (a copy of the sample shop's table files).
// WriteCatalogueReply: a catalogue of products as a reply of a test host's fixture
// folder, the host answering a RemoteLoad whose server model is `model` with it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "CWDAL/testdata/StoreKeys.h"

namespace Brenmoor::Tidewell::Testing {

inline std::string FlowRegistryText(const std::filesystem::path& shop,
                                    const std::filesystem::path& revisions) {
    return "REGEDIT4\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Client]\n"
           "\"RepositoryPath\"=\"" TIDEWELL_TESTDATA
           "\"\n\"RepositoryFile\"=\"sync.xml\"\n"
           "\"StreamRepository\"=\"" +
           revisions.string() + "\"\n\n" + Strata::Testing::ShopStoreKeys(shop);
}

// Products first .. first + count - 1 in state `state` ("5" as a full read gives them,
// "6" as new rows); the route is appended to the folder's routes.txt.
inline void WriteCatalogueReply(const std::filesystem::path& folder, const std::string& model,
                                int first, int count, const char* state) {
    std::filesystem::create_directories(folder);
    std::ofstream xml(folder / (model + ".xml"), std::ios::binary);
    xml << "<Products xmlns:das=\"urn:1\">";
    for (int id = first; id < first + count; ++id) {
        xml << "<Product das:state=\"" << state << "\" ProductID=\"" << id << "\" Title=\"Product "
            << id << "\" Price=\"" << (id % 97) << "." << (id % 100) << "\" UnitID=\""
            << (id % 3 + 1) << "\" IsVisible=\"True\"/>";
    }
    xml << "</Products>";
    std::ofstream(folder / "routes.txt", std::ios::app)
        << "GET /sync/server.asp command=RemoteLoad model=" << model << " -> pack:" << model
        << ".xml 200 application/octet-stream\n";
}

}  // namespace Brenmoor::Tidewell::Testing
