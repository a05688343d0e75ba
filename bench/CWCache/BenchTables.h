// The benchmark rows as our table files, written through the table file
// format, and a scratch container for them.
//
// Header only; single-threaded.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CWCache/MemoryFile.h"
#include "CWCache/TableFormat.h"
#include "Platform/Registry/Registry.h"
#include "bench/CWCache/BenchSupport.h"

namespace Brenmoor::Bench {

constexpr LONG kTextCode = 0, kLongCode = 2, kDoubleCode = 4, kDateCode = 10;

// Maps the container `name` to `folder` in the (scratch) registry.
inline void MapContainer(const char* name, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
        "Solutions\\Marlo5\\DCServer]\r\n\"" +
        std::string(name) + "\"=\"" + folder.string() + "\"\r\n");
}

// Registers `schema` as the model "Bench", written to `folder`, whose tables live in the
// container "bench" (folder/bench) and are served by the table plug-in at `tablePlugin`.
inline void RegisterBenchModel(const std::filesystem::path& folder, const char* schema,
                               const char* tablePlugin) {
    std::ofstream(folder / "bench.xml") << schema;
    MapContainer("bench", folder / "bench");
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Bench]\n"
        "\"RepositoryPath\"=\"" +
        folder.string() +
        "\"\n\"RepositoryFile\"=\"bench.xml\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\Tabula]\n"
        "\"PluginPath\"=\"" +
        tablePlugin + "\"\n");
}

namespace Detail {

inline void Insert(CWCache::CVirtualField* column, LONG row) {
    if (!column->Update(true, row, row + 1)) {
        std::fprintf(stderr, "column %s: %s\n", column->GetName(), column->GetErrorText().c_str());
        std::exit(2);
    }
}

inline void WriteImage(const CWCache::FieldList& columns, LONG rows,
                       const std::filesystem::path& path) {
    CWCache::CMemoryFile image;
    if (!CWCache::WriteTableFile(image, columns, rows, CWCache::CPropertyBag{}, 4096)) std::exit(2);
    LONG length = 0;
    image.GetLength(&length);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.GetData()), length);
}

}  // namespace Detail

// Items: id (long), name and category (text), price (double), added (date); none nullable.
inline void WriteItems(const std::vector<ItemRow>& items, const std::filesystem::path& path) {
    using CWCache::AddColumn;
    CWCache::FieldList columns;
    CWCache::CVirtualField* id = AddColumn(columns, "id", kLongCode, 0, false);
    CWCache::CVirtualField* name = AddColumn(columns, "name", kTextCode, 0, false);
    CWCache::CVirtualField* category = AddColumn(columns, "category", kTextCode, 0, false);
    CWCache::CVirtualField* price = AddColumn(columns, "price", kDoubleCode, 0, false);
    CWCache::CVirtualField* added = AddColumn(columns, "added", kDateCode, 0, false);
    LONG row = 0;
    for (const ItemRow& r : items) {
        id->SetValue(static_cast<LONG>(r.id));
        name->SetValue(r.name.c_str());
        category->SetValue(r.category.c_str());
        price->SetValue(r.price);
        added->SetValue(r.added);
        for (CWCache::CVirtualField* column : {id, name, category, price, added})
            Detail::Insert(column, row);
        ++row;
    }
    Detail::WriteImage(columns, row, path);
}

// Categories: category and label (text).
inline void WriteCategories(const std::vector<CategoryRow>& categories,
                            const std::filesystem::path& path) {
    CWCache::FieldList columns;
    CWCache::CVirtualField* category = CWCache::AddColumn(columns, "category", kTextCode, 0, false);
    CWCache::CVirtualField* label = CWCache::AddColumn(columns, "label", kTextCode, 0, false);
    LONG row = 0;
    for (const CategoryRow& r : categories) {
        category->SetValue(r.category.c_str());
        label->SetValue(r.label.c_str());
        Detail::Insert(category, row);
        Detail::Insert(label, row);
        ++row;
    }
    Detail::WriteImage(columns, row, path);
}

}  // namespace Brenmoor::Bench
