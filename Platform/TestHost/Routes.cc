/*
 * Turns the routes.txt of a folder into a list of routes, picks the route for a request and builds
 * its reply body. LoadRoutes comes first; MatchRoute then scans that list in file order, and
 * RouteBody needs the same folder again because a route holds the file name as written in
 * routes.txt. No state is kept between calls: the body's file is read anew for each reply, so an
 * edit to it shows at once, while an edit to routes.txt needs another load.
 */
#include "Platform/TestHost/Routes.h"

#include <strings.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "Platform/Text/Text.h"

namespace Brenmoor::TestHost {
namespace {

// Decodes a query value: "+" is a space, %XX a byte.
std::string Decode(const std::string& text) {
    // A "%" without two hex digits after it is kept as it stands: "100%" stays "100%", while
    // "a%2Bb" becomes "a+b".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
                   std::isxdigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// True when one of the pairs fits, so with "a=1&a=2" both a=1 and a=2 are found. The name is
// compared undecoded, and a pair without "=" counts as having an empty value.
bool HasQueryValue(const std::string& query, const std::string& name, const std::string& value) {
    std::istringstream in(query);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        size_t eq = pair.find('=');
        std::string key = pair.substr(0, eq);
        std::string got = eq == std::string::npos ? "" : Decode(pair.substr(eq + 1));
        if (strcasecmp(key.c_str(), name.c_str()) == 0 && got == value) return true;
    }
    return false;
}

bool ReadFile(const std::string& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    data = all.str();
    return true;
}

// Appends the value low byte first whatever the machine's byte order: 266 becomes 0A 01 00 00.
void PutU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t ByteSum(const std::string& bytes) {
    uint32_t sum = 0;
    for (unsigned char c : bytes) sum += c;
    return sum;
}

// A synchronisation package: kind, lengths and byte sums, then the zlib stream of the
// UTF-16LE text.
std::string Pack(const std::string& utf8, bool replace) {
    static const unsigned char kUpdate[16] = {0xF2, 0xE9, 0x44, 0x53, 0xCD, 0xFD, 0xD4, 0x11,
                                              0x8B, 0xE9, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3};
    static const unsigned char kReplace[16] = {0x59, 0x93, 0x0C, 0xA3, 0xB5, 0x31, 0x22, 0x4A,
                                               0xAC, 0xDE, 0x0F, 0x7B, 0xFB, 0x07, 0xEF, 0xA4};
    std::u16string wide = Platform::Utf8ToWide(utf8);
    std::string raw;
    for (char16_t c : wide) {
        raw += static_cast<char>(c & 0xFF);
        raw += static_cast<char>(c >> 8);
    }
    // compressBound gives the worst case; compress then sets size to the bytes really used. The
    // cut must come before the header, which states the packed length and sum.
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(size);
    // The header is 32 bytes: the 16 of the kind and four numbers. For "<a/>" the text is 8 bytes
    // in UTF-16LE, so the first two numbers are 8 and 60+97+47+62 = 266.
    std::string out(reinterpret_cast<const char*>(replace ? kReplace : kUpdate), 16);
    PutU32(out, static_cast<uint32_t>(raw.size()));
    PutU32(out, ByteSum(raw));
    PutU32(out, static_cast<uint32_t>(packed.size()));
    PutU32(out, ByteSum(packed));
    return out + packed;
}

}  // namespace

std::vector<Route> LoadRoutes(const std::string& folder, std::string& error) {
    std::vector<Route> routes;
    std::ifstream in(folder + "/routes.txt");
    if (!in) {
        error = "cannot read " + folder + "/routes.txt";
        return routes;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Route route;
        words >> route.method >> route.path;
        std::string word;
        // The loop also ends on a word without "=" or at the end of the line. In both cases word
        // is not "->", and the line is reported below.
        while (words >> word && word != "->") {
            size_t eq = word.find('=');
            if (eq == std::string::npos) break;
            route.query.emplace_back(word.substr(0, eq), Decode(word.substr(eq + 1)));
        }
        if (word != "->" || !(words >> route.file)) {
            error = "routes.txt line " + std::to_string(number) +
                    ": expected METHOD PATH [q=v] -> FILE";
            // One bad line discards the routes read before it.
            return {};
        }
        // When the line ends after FILE, these reads fail and leave the defaults of Route in
        // place.
        words >> route.status >> route.contentType;
        routes.push_back(route);
    }
    return routes;
}

// A route without query values fits every query, so it must stand after the more specific routes
// of its path. The result points into routes and is valid only while that vector is unchanged.
const Route* MatchRoute(const std::vector<Route>& routes, const std::string& method,
                        const std::string& path, const std::string& query) {
    for (const Route& route : routes) {
        if (route.method != method || strcasecmp(route.path.c_str(), path.c_str()) != 0) continue;
        bool all = true;
        for (const auto& [name, value] : route.query)
            all = all && HasQueryValue(query, name, value);
        if (all) return &route;
    }
    return nullptr;
}

bool RouteBody(const std::string& folder, const Route& route, std::string& body) {
    for (const char* prefix : {"pack:", "pack-replace:"}) {
        std::string p = prefix;
        // Neither prefix begins the other, so their order does not matter.
        if (route.file.rfind(p, 0) == 0) {
            std::string xml;
            if (!ReadFile(folder + "/" + route.file.substr(p.size()), xml)) return false;
            body = Pack(xml, p == "pack-replace:");
            return true;
        }
    }
    return ReadFile(folder + "/" + route.file, body);
}

}  // namespace Brenmoor::TestHost
