// The component's clients of the local store: the data access server (created by its
// class identifier) and owning holders of one business object each, ZORObjectClient and
// ZORCollectionClient (created by ProgID), with the component's errors for their
// failures:
//
//   Strata not created        XError 770 "Could not create Strata object"
//   holder not created        XError 768 "Failed to create ZORObject instance" /
//   "...ZORCollection..." Init, _FullInit, Save, Delete, Count, Item, Add, RemoveAll, Strata's
//   calls
//                             the call's COM error with the component's error information
//   object Load, get/put xml  XError 768 "ZORObject method failed"; a load that finds
//                             nothing: XError 768 "ZORObject Load('%s') method failed"
//   collection Load, get/put xml, rawXml
//                             XError 768 "ZORCollection method failed"
//
// The objects are apartment-threaded: a holder is made and used on one thread, the one
// whose apartment created it (a worker makes its own after initialising its apartment).
#pragma once

#include <string>

#include "CWDAL/IStrata.h"
#include "Platform/Com/ComPtr.h"
#include "ZORBusinessObjects/IZORObject.h"

namespace Brenmoor::Tidewell {

// A new data access server object.
Platform::ComPtr<IStrata> CreateStrata();
// IStrata::SelectObject(path, false): the object elements of the path.
std::u16string SelectObject(IStrata* strata, const std::u16string& path);
// IStrata::WriteCollection(xml, path).
void WriteCollection(IStrata* strata, const std::u16string& xml, const std::u16string& path);

class ZORObjectClient {
public:
    ZORObjectClient();
    // Holds an object the caller got elsewhere (a collection's item).
    explicit ZORObjectClient(Platform::ComPtr<IZORObject> object);

    void Init(const std::u16string& schema, const std::u16string& object);
    void FullInit(const std::u16string& schema, const std::u16string& object,
                  const std::u16string& path);
    void Load(const std::u16string& xpath, bool deep);
    void Save();
    void Delete();
    std::u16string Xml();
    void PutXml(const std::u16string& xml);
    IZORObject* Get() const { return object_.Get(); }

private:
    Platform::ComPtr<IZORObject> object_;
};

class ZORCollectionClient {
public:
    ZORCollectionClient();

    void Init(const std::u16string& schema, const std::u16string& relationship);
    // _FullInit with an empty child object name.
    void FullInit(const std::u16string& schema, const std::u16string& parent,
                  const std::u16string& relationship, const std::u16string& path);
    void Load(const std::u16string& xpath, bool deep);
    void Save();
    LONG Count();
    ZORObjectClient Item(LONG index);
    void Add(const ZORObjectClient& object);
    void RemoveAll();
    std::u16string Xml();
    std::u16string RawXml();
    void PutXml(const std::u16string& xml);

private:
    Platform::ComPtr<IZORCollection> collection_;
};

}  // namespace Brenmoor::Tidewell
