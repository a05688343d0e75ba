/*
 * Translates between type numbers and names by a linear search of one constant table, and tests
 * whether text starts with an integer. The two public overloads of the test share one template for
 * both character widths.
 */
#include "CWCache/VarTypeNames.h"

#include <cstring>

namespace Brenmoor::CWCache {

namespace {

struct NamedType {
    VARTYPE type;
    const char* name;
};

// The numbers need not be contiguous: 15 has no entry, so VarTypeName(15) returns null.
constexpr NamedType kNames[] = {
    {0, "VT_EMPTY"},  {1, "VT_NULL"},     {2, "VT_I2"},     {3, "VT_I4"},       {4, "VT_R4"},
    {5, "VT_R8"},     {6, "VT_CY"},       {7, "VT_DATE"},   {8, "VT_BSTR"},     {9, "VT_DISPATCH"},
    {10, "VT_ERROR"}, {11, "VT_BOOL"},    {12, "VT_VARIANT"}, {13, "VT_UNKNOWN"}, {14, "VT_DECIMAL"},
    {16, "VT_I1"},    {17, "VT_UI1"},     {18, "VT_UI2"},   {19, "VT_UI4"},     {20, "VT_I8"},
    {21, "VT_UI8"},   {22, "VT_INT"},
};

template <typename Char>
bool IsSpace(Char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

template <typename Char>
bool IsInteger(const Char* text, int length) {
    if (text == nullptr || length <= 0) return false;
    int p = 0;
    while (p < length && IsSpace(text[p])) ++p;
    if (p == length) return false;
    if (text[p] == '+' || text[p] == '-') ++p;
    int digits = 0;
    // A zero ends the text even before length. White space after the digits stops the check, so
    // "12 abc" passes, while "- 5" stops with no digit counted and fails.
    for (; p < length && text[p] != 0; ++p) {
        if (text[p] >= '0' && text[p] <= '9') {
            ++digits;
        } else if (IsSpace(text[p])) {
            break;
        } else {
            return false;
        }
    }
    return digits > 0;
}

}  // namespace

VARTYPE VarTypeFromName(const char* name) {
    if (name != nullptr)
        for (const NamedType& entry : kNames)
            if (std::strcmp(entry.name, name) == 0) return entry.type;
    // The result alone does not tell an unknown name from "VT_BSTR".
    return VT_BSTR;
}

const char* VarTypeName(VARTYPE type) {
    for (const NamedType& entry : kNames)
        if (entry.type == type) return entry.name;
    return nullptr;
}

bool IsIntegerText(const char* text, int length) { return IsInteger(text, length); }
bool IsIntegerText(const WCHAR* text, int length) { return IsInteger(text, length); }

}  // namespace Brenmoor::CWCache
