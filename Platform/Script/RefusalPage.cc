#include "Platform/Script/RefusalPage.h"

#include "Platform/Script/ScriptText.h"

namespace Brenmoor::Platform {

std::string RefusalPage(std::string_view title, std::string_view sentence,
                        std::string_view application) {
    const std::string home = application.empty() ? "/" : "/" + std::string(application) + "/";
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           HtmlEncode(title) +
           "</title>\n<style>body { font: 16px/1.5 sans-serif; color: #222; max-width: 40em; "
           "margin: 3em auto; padding: 0 1em; }\na { color: #1b5e20; }\n.message { background: "
           "#fff3e0; border-left: 4px solid #ef6c00; padding: .4em .8em; }</style></head>"
           "<body>\n<h1>" +
           HtmlEncode(title) + "</h1>\n<p class=\"message\" role=\"alert\">" +
           HtmlEncode(sentence) + "</p>\n<p><a href=\"" + HtmlEncode(home) +
           "\">Back to the shop</a></p>\n</body></html>\n";
}

std::string FormNotSentPage(std::string_view application) {
    return RefusalPage("Not sent",
                       "This form was not sent: it came from a page that is out of date or from "
                       "another site, so nothing was changed.",
                       application);
}

}  // namespace Brenmoor::Platform
