// The control's upload of 1 MB of object XML against libcurl posting the same bytes, in
// one run, both to the loopback test host's remotesave route.
//
// Ours: a document by the control's document ProgID holding the XML, the request
// object by its request ProgID opened as the control opens an upload (OpenUpload), sent
// asynchronously and watched until it completes, as the run loop's poll does (here
// without the poll's timer interval, which is a setting). Curl: one easy handle per
// upload (the request object also connects afresh each time), the same URL, header and
// UTF-8 body, without waiting for a 100 Continue (our side does not either). Each side runs several
// times; the best of each and the ratio are printed (target: ours within 1.5x). Our side
// writes the document's UTF-8 bytes before the first of them goes out, which curl, given
// the bytes, does not: that step alone is printed too, to show where the difference lies.
//
// Usage: bench_SyncControl_Upload [runs [bytes]]   (default 10 runs of 1 MiB; run from
// the build tree, where the test host finds its fixtures)
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Platform/Basic/LateBound.h"
#include "Platform/Net/XmlHttp.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"
#include "Platform/Xml/XmlDispatch.h"
#include "SyncControl/HostRequests.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace Basic = Brenmoor::Platform::Basic;
using Basic::Value;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// About `bytes` of object XML: customers with varying keys and texts.
std::string ObjectXml(size_t bytes) {
    std::string xml = "<Customers>";
    for (int i = 0; xml.size() < bytes; ++i) {
        xml += "<Customer CustomerID=\"" + std::to_string(i) + "\" LoginID=\"customer" +
               std::to_string(i * 7919 % 100000) + "\" Postcode=\"AB" + std::to_string(i % 99) +
               " 2CD\" Note=\"Leave by the back door, number " + std::to_string(i) + "\"/>";
    }
    return xml + "</Customers>";
}

bool OursUpload(const std::u16string& url, IDispatch* document) {
    const auto request = Basic::CreateObject(u"MSXML2.XMLHTTP.3.0");
    Brenmoor::SyncControl::OpenUpload(request.Get(), url);
    Basic::Call(request.Get(), u"send", {Value(document)});
    while (Basic::CLng(Basic::Get(request.Get(), u"readyState")) != 4)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return Basic::CLng(Basic::Get(request.Get(), u"status")) == 200;
}

// The document's bytes as the request object writes them for its body.
double WriteMs(IDispatch* document) {
    Brenmoor::Platform::XmlNode node;
    Brenmoor::Platform::XmlNodeFromDispatch(document, node);
    const auto start = Clock::now();
    const std::string bytes = node.xmlUtf8();
    return bytes.empty() ? 1e300 : Ms(Clock::now() - start);
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

bool CurlUpload(const std::string& url, const std::string& body) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, "Expect:");  // no second's wait for a 100 Continue
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    long status = 0;
    const bool sent = curl_easy_perform(curl) == CURLE_OK &&
                      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return sent && status == 200;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Brenmoor::Testing::TestHostProcess host;
    if (host.port() == 0) {
        std::printf("upload: the loopback test host did not start\n");
        return 1;
    }
    CoInitialize(nullptr);
    if (FAILED(Brenmoor::Platform::RegisterXmlHttpClass()) ||
        FAILED(Brenmoor::Platform::RegisterXmlDocumentClass())) {
        std::printf("upload: the request and document classes could not be registered\n");
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = "http://127.0.0.1:" + std::to_string(host.port()) +
                            "/sync/server.asp?Command=remotesave&Model=Server&Object=Customer"
                            "&XPath=&collection=1&deep=0";
    const size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : size_t{1} << 20;
    const std::string text = ObjectXml(bytes);
    double ours = 1e300, peer = 1e300, write = 1e300;
    {
        const auto document = Basic::CreateObject(u"MSXML2.DOMDocument.3.0");
        Basic::Call(document.Get(), u"loadXML", {Value(Brenmoor::Platform::Utf8ToWide(text))});
        const std::string body =
            Brenmoor::Platform::WideToUtf8(Basic::CStr(Basic::Get(document.Get(), u"xml")));
        const std::u16string wideUrl = Brenmoor::Platform::Utf8ToWide(url);
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            if (!OursUpload(wideUrl, document.Get())) {
                std::printf("upload: the request object's post failed\n");
                return 1;
            }
            ours = std::min(ours, Ms(Clock::now() - start));
            start = Clock::now();
            if (!CurlUpload(url, body)) {
                std::printf("upload: curl's post failed\n");
                return 1;
            }
            peer = std::min(peer, Ms(Clock::now() - start));
            write = std::min(write, WriteMs(document.Get()));
        }
        std::printf("upload of %zu bytes of object XML, best of %d\n", body.size(), runs);
    }
    std::printf("  control's upload   %8.2f ms\n", ours);
    std::printf("    of which the document written as UTF-8 %.2f ms\n", write);
    std::printf("  libcurl post       %8.2f ms\n", peer);
    std::printf("  ratio (ours / curl) %.2fx (target 1.5x)\n", ours / peer);
    curl_global_cleanup();
    CoUninitialize();
    return 0;
}
