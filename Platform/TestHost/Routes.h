// The canned replies of a fixture folder.
//
// "routes.txt" holds one route a line ("#" starts a comment):
//   METHOD PATH [name=value ...] -> FILE [STATUS [CONTENT-TYPE]]
// A request matches when method and path are equal (the path without regard to case)
// and each name=value is among its query values (names without regard to case, values
// decoded, "+" read as a space, on both sides: a route writes a space as "+"). The first matching route answers. FILE is read from
// the folder; "pack:FILE" or "pack-replace:FILE" sends the UTF-8 XML file as a
// synchronisation package of the update or replace kind. STATUS defaults to 200 and
// CONTENT-TYPE to text/xml. The host answers a HEAD request by the GET routes.
#pragma once

#include <string>
#include <vector>

namespace Brenmoor::TestHost {

struct Route {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string file;
    int status = 200;
    std::string contentType = "text/xml";
};

// Reads the routes of a folder; an error names the line.
std::vector<Route> LoadRoutes(const std::string& folder, std::string& error);
// The first route for the request, or null.
const Route* MatchRoute(const std::vector<Route>& routes, const std::string& method,
                        const std::string& path, const std::string& query);
// The reply body of a route; false when its file cannot be read.
bool RouteBody(const std::string& folder, const Route& route, std::string& body);

}  // namespace Brenmoor::TestHost
