// Tests only: the sample shop's pages as the host serves them, over real civetweb and a
// scratch copy of the sample data, with the data access server, the table store, the
// business objects and the grocery rules registered in the test's registry (header only;
// the test target defines the paths).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "GroceryRules/testdata/ShopStack.h"
#include "ZORRuntime/CWebServerTesting.h"

namespace Brenmoor::ZORRuntime::Testing {

// The text of `body` between `before` and the next `after` ("" when it has none).
inline std::string Between(const std::string& body, const std::string& before,
                           const std::string& after) {
    const std::size_t at = body.find(before);
    if (at == std::string::npos) return "";
    const std::size_t from = at + before.size();
    return body.substr(from, body.find(after, from) - from);
}

inline bool Has(const std::string& body, const std::string& text) {
    return body.find(text) != std::string::npos;
}

class ShopPagesBase : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        fs::copy(fs::path(SHOP_DATA) / "shop", data_, fs::copy_options::recursive);
        fs::copy(SHOP_PAGES, folder_, fs::copy_options::recursive);
        Platform::ImportRegistryText(Lattice::Testing::ShopStackKeys(data_));
        for (const char* library : {STRATA_LIBRARY, LATTICE_LIBRARY, PELLAMY_GROCERY_LIBRARY})
            ASSERT_EQ(0, Lattice::Testing::RegisterLibrary(library)) << library;
    }

    // A browser of one session on the shop's pages: Get shows a page, Post sends it a form
    // (name=value&... as a form encodes it) with the session's form token, as the shop's
    // forms carry it, and shows the page the answer leads to. Get asserts that the page was
    // served, Post that the form was answered by a redirect (303) to a page of the shop.
    class Browser {
    public:
        explicit Browser(std::uint16_t port) : port_(port) {}
        std::string Get(const std::string& page) { return BodyOf(Send("GET", page, "", 200)); }
        std::string Post(const std::string& page, const std::string& form) {
            return Get(Sent(page, form));
        }
        // Posts a form; the page the answer leads to, below /shop/.
        std::string Sent(const std::string& page, const std::string& form) {
            if (token_.empty()) Get("login.asp");  // a page with forms
            const std::string reply = Send("POST", page, form + "&FormToken=" + token_, 303);
            const std::string to = HeaderOf(reply, "Location");
            EXPECT_TRUE(!to.empty() && to.find(':') == std::string::npos && to[0] != '/')
                << page << " " << form << "\n"
                << reply;
            return to;
        }
        // The checkout page's form for slot `slot`, as the page shows it now: with the
        // total it shows for the slot.
        std::string CheckoutForm(const std::string& slot) {
            const std::string page = Get("checkout.asp");
            const std::string field = "name=\"total" + slot + "\" value=\"";
            const std::size_t at = page.find(field);
            const std::string total =
                at == std::string::npos
                    ? ""
                    : page.substr(at + field.size(),
                                  page.find('"', at + field.size()) - at - field.size());
            return "go=1&slot=" + slot + "&total" + slot + "=" + total;
        }
        std::string PlaceOrder(const std::string& slot) {
            return Post("checkout.asp", CheckoutForm(slot));
        }
        // Posts a form that the host never answers (it is killed on the way).
        void Unanswered(const std::string& page, const std::string& form) {
            if (token_.empty()) Get("login.asp");
            Send("POST", page, form + "&FormToken=" + token_, 0);
        }
        // The shop's session cookie as the browser holds it ("" for none).
        std::string& SessionCookie() { return cookies_["ZORSESSION_shop"]; }

    private:
        // The whole answer, which must have status `status`.
        std::string Send(const std::string& method, const std::string& page,
                         const std::string& form, int status) {
            std::string cookie;
            for (const auto& [name, value] : cookies_)
                if (!value.empty()) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
            const std::string reply = Fetch(
                port_, method + " /shop/" + page + " HTTP/1.1\r\nHost: localhost:" +
                           std::to_string(port_) + "\r\nConnection: close\r\n" +
                           (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                           (method == "POST" ? "Content-Type: application/x-www-form-urlencoded\r\n"
                                               "Content-Length: " +
                                                   std::to_string(form.size()) + "\r\n"
                                             : "") +
                           "\r\n" + form);
            const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
            // A new session has a form token of its own, which its next page shows.
            if (head.find("\r\nSet-Cookie: ZORSESSION_shop=") != std::string::npos) token_.clear();
            for (std::size_t at = head.find("\r\nSet-Cookie: "); at != std::string::npos;
                 at = head.find("\r\nSet-Cookie: ", at + 1)) {
                const std::size_t start = at + 14;
                const std::string set =
                    head.substr(start, head.find_first_of(";\r", start) - start);
                const std::size_t equals = set.find('=');
                cookies_[set.substr(0, equals)] =
                    set.substr(equals + 1);  // as a browser keeps them
            }
            EXPECT_EQ(StatusOf(reply), status) << method << " " << page << "\n" << reply;
            const std::string body = BodyOf(reply);
            static const std::string kToken = "name=\"FormToken\" value=\"";
            if (const std::size_t at = body.find(kToken); at != std::string::npos)
                token_ = body.substr(at + kToken.size(), 32);
            return reply;
        }

        std::uint16_t port_;
        std::map<std::string, std::string> cookies_;
        std::string token_;  // the session's, from the last page with a form
    };

    // Runs `visit` with a browser of one session on the shop's pages.
    void Shop(const std::function<void(Browser&)>& visit) {
        Serve([&](CWebServer& server) { Register(server); },
              [&](std::uint16_t port) {
                  port_ = port;
                  Browser browser(port);
                  visit(browser);
              });
    }

    fs::path data_ = env_ / "data";
    std::uint16_t port_ = 0;  // while shopping
};

}  // namespace Brenmoor::ZORRuntime::Testing
