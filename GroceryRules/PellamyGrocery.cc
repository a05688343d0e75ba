// The entry points of the in-process server PellamyGrocery: the class factories of its
// classes and the library's self-registration.

#include "GroceryRules/Basket.h"
#include "GroceryRules/Customer.h"
#include "GroceryRules/Order.h"
#include "GroceryRules/Store.h"
#include "Platform/Com/ComObject.h"

using namespace Brenmoor::Platform;
using namespace Brenmoor::Grocery;

namespace {

// Both registration entry points walk this table, while DllGetClassObject tests the CLSIDs on its
// own: a new class needs a row here and a line there, or it is registered but cannot be created.
const ClassRegistration kClasses[] = {
    {CLSID_Store, u"PellamyGrocery.Store", u"PellamyGrocery.Store", nullptr, u"Apartment"},
    {CLSID_Customer, u"PellamyGrocery.Customer", u"PellamyGrocery.Customer", nullptr, u"Apartment"},
    {CLSID_Basket, u"PellamyGrocery.Basket", u"PellamyGrocery.Basket", nullptr, u"Apartment"},
    {CLSID_Order, u"PellamyGrocery.Order", u"PellamyGrocery.Order", nullptr, u"Apartment"},
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_Store) return ClassFactory<CStore>::Get(riid, ppv);
    if (clsid == CLSID_Customer) return ClassFactory<CCustomer>::Get(riid, ppv);
    if (clsid == CLSID_Basket) return ClassFactory<CBasket>::Get(riid, ppv);
    if (clsid == CLSID_Order) return ClassFactory<COrder>::Get(riid, ppv);
    // An unknown class leaves the caller's pointer null rather than unset; a null `ppv` is passed
    // over here.
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    for (const ClassRegistration& registration : kClasses) {
        const HRESULT hr =
            RegisterInprocServer(registration, reinterpret_cast<const void*>(&DllRegisterServer));
        // Stops at the first failure; classes registered before it stay registered.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

STDAPI DllUnregisterServer() {
    HRESULT result = S_OK;
    for (const ClassRegistration& registration : kClasses) {
        const HRESULT hr = UnregisterServer(registration);
        // Goes on after a failure so that the remaining classes are still tried; with several
        // failures the last one is returned.
        if (FAILED(hr)) result = hr;
    }
    return result;
}
