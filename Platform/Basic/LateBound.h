// Late binding as the Basic-style runtime does it: members of an IDispatch object
// by name, with Values, failures raised as Errors (Error.h).
//
// A get or a call asks for a method or a property (DISPATCH_METHOD |
// DISPATCH_PROPERTYGET), as `object.Name(args)` does in Basic. Arguments go first
// to last; a by-reference argument (Value::Ref) lets the callee write the caller's
// Value. A member call on Nothing raises "Object variable not set" (91); the
// callee's error arrives with its number, source and description. Calls run on
// the caller's thread; the objects' own threading rules apply.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/Basic/Value.h"
#include "Platform/Com/ComPtr.h"

namespace Brenmoor::Platform::Basic {

PLATFORM_API Value Get(IDispatch* object, std::u16string_view name);
PLATFORM_API void Put(IDispatch* object, std::u16string_view name, const Value& value);
PLATFORM_API Value Call(IDispatch* object, std::u16string_view name,
                        std::initializer_list<Value> args = {});
// As Call, with arguments counted at run time.
PLATFORM_API Value CallWith(IDispatch* object, std::u16string_view name,
                            std::span<const Value> args);

// The elements of a collection, first to last, as For Each visits them (through its
// _NewEnum): 91 for Nothing, 451 when the object has no enumerator.
PLATFORM_API std::vector<Value> Elements(IDispatch* collection);

// The object a value holds: 91 for Nothing or Empty, 424 for a value that is not
// an object.
PLATFORM_API IDispatch* ObjectOf(const Value& value);

// A new object of the class registered under the ProgID, by its IDispatch (429
// when it cannot be created).
PLATFORM_API ComPtr<IDispatch> CreateObject(std::u16string_view progId);

}  // namespace Brenmoor::Platform::Basic
