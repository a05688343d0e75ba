// The classes of the grocery rules: their class identifiers, ProgIDs and dual
// interfaces. The interfaces add no members of their own to early binding: their
// members are reached through IDispatch, by name (as the business objects' schema
// methods and the pages call them).
#pragma once

#include "Platform/Com/ComPtr.h"

namespace Brenmoor::Grocery {

// {E1601651-A8F3-4D89-87CF-83C687A848DA}
inline constexpr IID IID__Store = {
    0xE1601651, 0xA8F3, 0x4D89, {0x87, 0xCF, 0x83, 0xC6, 0x87, 0xA8, 0x48, 0xDA}};
// {E2A7042D-7D29-4C2D-A066-2B479366C33F}
inline constexpr CLSID CLSID_Store = {
    0xE2A7042D, 0x7D29, 0x4C2D, {0xA0, 0x66, 0x2B, 0x47, 0x93, 0x66, 0xC3, 0x3F}};
// {3343771E-1E44-4A6B-9285-F31326DBBC69}
inline constexpr IID IID__Customer = {
    0x3343771E, 0x1E44, 0x4A6B, {0x92, 0x85, 0xF3, 0x13, 0x26, 0xDB, 0xBC, 0x69}};
// {08726525-F3A0-491D-B397-9C88396A98F2}
inline constexpr CLSID CLSID_Customer = {
    0x08726525, 0xF3A0, 0x491D, {0xB3, 0x97, 0x9C, 0x88, 0x39, 0x6A, 0x98, 0xF2}};

// {245FB2D6-8712-448D-8CEB-E26B3CB5DF58}
inline constexpr IID IID__Basket = {
    0x245FB2D6, 0x8712, 0x448D, {0x8C, 0xEB, 0xE2, 0x6B, 0x3C, 0xB5, 0xDF, 0x58}};
// {CF8F158C-E138-4041-9FFF-4CD3A731FB1F}
inline constexpr CLSID CLSID_Basket = {
    0xCF8F158C, 0xE138, 0x4041, {0x9F, 0xFF, 0x4C, 0xD3, 0xA7, 0x31, 0xFB, 0x1F}};
// {93692CD6-0825-45DD-AD2F-B62CFD98B6D4}
inline constexpr IID IID__Order = {
    0x93692CD6, 0x0825, 0x45DD, {0xAD, 0x2F, 0xB6, 0x2C, 0xFD, 0x98, 0xB6, 0xD4}};
// {A226E4B1-920D-457D-A891-FABD2263DC49}
inline constexpr CLSID CLSID_Order = {
    0xA226E4B1, 0x920D, 0x457D, {0xA8, 0x91, 0xFA, 0xBD, 0x22, 0x63, 0xDC, 0x49}};

struct _Store : IDispatch {};
struct _Customer : IDispatch {};
struct _Basket : IDispatch {};
struct _Order : IDispatch {};

}  // namespace Brenmoor::Grocery

BRENMOOR_INTERFACE(Brenmoor::Grocery::_Store, IDispatch, Brenmoor::Grocery::IID__Store);
BRENMOOR_INTERFACE(Brenmoor::Grocery::_Customer, IDispatch, Brenmoor::Grocery::IID__Customer);
BRENMOOR_INTERFACE(Brenmoor::Grocery::_Basket, IDispatch, Brenmoor::Grocery::IID__Basket);
BRENMOOR_INTERFACE(Brenmoor::Grocery::_Order, IDispatch, Brenmoor::Grocery::IID__Order);
