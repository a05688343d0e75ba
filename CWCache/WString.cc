#include "CWCache/WString.h"

#include <cstring>
#include <string>

#include "Platform/Text/Text.h"


namespace Brenmoor::CWCache {

CWString& CWString::operator=(const char* text) {
    if (text == nullptr) {
        SetSize(0);
        return *this;
    }
    // The runtime's conversion in the default locale: each byte becomes the
    // code unit of the same value (not the code page's mapping).
    const std::u16string wide = Brenmoor::Platform::WidenBytes(text);
    Assign(wide.c_str(), static_cast<int>(wide.size()));
    return *this;
}

void CWString::Assign(const WCHAR* text, int n) {
    if (text == nullptr) {
        SetSize(0);
        return;
    }
    if (n < 0) n = static_cast<int>(std::char_traits<char16_t>::length(text));
    std::u16string copy(text, static_cast<size_t>(n));
    SetSize(2 * n + 2);
    std::memcpy(m_data, copy.data(), static_cast<size_t>(2 * n));
    m_data[2 * n] = m_data[2 * n + 1] = 0;
}

}  // namespace Brenmoor::CWCache
