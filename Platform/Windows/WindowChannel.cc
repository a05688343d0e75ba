// Window messages between processes, over the local server channel.
//
// Endpoint: <RuntimeFolder()>/window-<class>.sock, the class name upper-cased, its
// characters other than A-Z, 0-9, '_', '-' and '.' written as %XX of their UTF-8
// bytes (a class name never makes a path).
//
// Request (little-endian): u32 delivery (1 post, 2 send, 3 find), u32 message,
// u64 wParam, i64 lParam, u32 text length in UTF-16 units or 0xFFFFFFFF for no text,
// then the text. Reply: the HRESULT of the frame, and for a delivered message the
// procedure's result as i64. Both ends are this system's programs.

#include <sys/un.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>

#include "Platform/Com/Com.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Com/LocalServerWire.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Text/Text.h"
#include "Platform/Windows/Atom.h"
#include "Platform/Windows/WindowInternal.h"

namespace Brenmoor::Platform::WindowDetail {
namespace {

// Kept apart from length 0, so that an empty text still arrives as a text with nothing in it.
constexpr std::uint32_t kNoText = 0xFFFFFFFF;
// 28 bytes: delivery at 0, message at 4, wParam at 8, lParam at 16, text length at 24. The text
// starts at 28.
constexpr size_t kHeaderSize = 4 + 4 + 8 + 8 + 4;

void PutU64(BYTE* out, std::uint64_t value) {
    LocalWire::PutU32(out, static_cast<std::uint32_t>(value));
    LocalWire::PutU32(out + 4, static_cast<std::uint32_t>(value >> 32));
}

// The upper half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// The halves 2 and 1 give 0x100000002.
std::uint64_t GetU64(const BYTE* in) {
    return LocalWire::GetU32(in) | std::uint64_t{LocalWire::GetU32(in + 4)} << 32;
}

// The endpoint's path, empty when it would not fit a socket address.
std::string EndpointPath(const std::u16string& upperClass) {
    std::string name;
    // The bytes are taken as unsigned char: isalnum is undefined for negative values, and %02X
    // would print a sign-extended byte with more than two digits. The class "MY APP/1" becomes
    // "MY%20APP%2F1". A '%' is itself escaped, as "%25", so a name holding one cannot collide with
    // an escape.
    for (unsigned char c : WideToUtf8(upperClass)) {
        if (std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.') {
            name += static_cast<char>(c);
        } else {
            // Room for '%', two digits and the terminating zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        }
    }
    std::string path = RuntimeFolder() + "/window-" + name + ".sock";
    // Strictly less, which leaves a byte for the terminating zero: on Linux, with 108 bytes in
    // sun_path, the longest path is 107.
    return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

// One decoded frame. Parse fills it field by field and may leave it half filled when it refuses,
// so it counts only after Parse returned true.
struct Request {
    Delivery delivery;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool hasText;
    std::u16string text;
};

// Every length is checked against the bytes that really came before any text is read, so the loop
// at the end stays inside the frame.
bool Parse(ByteView bytes, Request* request) {
    if (bytes.size() < kHeaderSize) return false;
    const BYTE* in = bytes.data();
    const std::uint32_t delivery = LocalWire::GetU32(in);
    // Checked before the cast, so that a Delivery always holds one of its named values.
    if (delivery < 1 || delivery > 3) return false;
    request->delivery = static_cast<Delivery>(delivery);
    request->message = LocalWire::GetU32(in + 4);
    request->wParam = static_cast<WPARAM>(GetU64(in + 8));
    request->lParam = static_cast<LPARAM>(GetU64(in + 16));
    const std::uint32_t length = LocalWire::GetU32(in + 24);
    request->hasText = length != kNoText;
    // Multiplied as size_t: in 32 bits a claimed length of 0x80000000 would wrap to 0 and match a
    // frame without text.
    const size_t textBytes = request->hasText ? size_t{length} * 2 : 0;
    // Equality refuses a frame with bytes left over as well as one cut short. With length 9 the
    // frame must have 28 + 18 = 46 bytes.
    if (bytes.size() != kHeaderSize + textBytes) return false;
    // Holds for the window name of a find as well as for the atom text of a post.
    if (request->hasText && length > static_cast<std::uint32_t>(kMaxAtomLength)) return false;
    request->text.resize(textBytes / 2);
    for (size_t i = 0; i < request->text.size(); ++i)
        request->text[i] =
            static_cast<char16_t>(in[kHeaderSize + 2 * i] | in[kHeaderSize + 2 * i + 1] << 8);
    return true;
}

// The mirror of Parse: a change to the layout must be made in both. The text's length is not
// limited here; the receiving end refuses one that is too long.
Bytes Encode(Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam,
             const std::u16string* text) {
    Bytes bytes(kHeaderSize + (text != nullptr ? text->size() * 2 : 0));
    BYTE* out = bytes.data();
    LocalWire::PutU32(out, static_cast<std::uint32_t>(delivery));
    LocalWire::PutU32(out + 4, message);
    PutU64(out + 8, wParam);
    PutU64(out + 16, static_cast<std::uint64_t>(lParam));
    LocalWire::PutU32(out + 24,
                      text != nullptr ? static_cast<std::uint32_t>(text->size()) : kNoText);
    for (size_t i = 0; text != nullptr && i < text->size(); ++i) {
        out[kHeaderSize + 2 * i] = static_cast<BYTE>((*text)[i]);
        out[kHeaderSize + 2 * i + 1] = static_cast<BYTE>((*text)[i] >> 8);
    }
    return bytes;
}

// Senders are told apart across the endpoints this process ever served.
std::atomic<std::uint32_t> endpointSerial{0};

// Shares the server with a detached thread, so this object may be destroyed while a request is
// still being handled.
class ServedClass final : public ClassEndpoint {
public:
    ServedClass(std::u16string upperClass, std::shared_ptr<LocalServer> server)
        : upperClass_(std::move(upperClass)), server_(std::move(server)) {}

    // The serving thread keeps the server alive until its Run ends.
    void Start() {
        // Incremented before use, so the first serial is 1 and the sender ids built from it differ
        // from 0, which stands for this process.
        const std::uint32_t serial = ++endpointSerial;
        // Copied into locals so that the thread captures values and not this object, which it may
        // outlive.
        auto server = server_;
        std::u16string upperClass = upperClass_;
        std::thread([server, upperClass, serial] {
            // The serial goes in the upper half and the connection's low 32 bits in the lower:
            // serial 2, connection 5 gives 0x200000005.
            auto sender = [serial](LocalServer::ConnectionId id) {
                return static_cast<MessageSenderId>(std::uint64_t{serial} << 32 |
                                                    (id & 0xFFFFFFFF));
            };
            LocalServer::Handlers handlers;
            // Capturing by reference works because Run, below, uses the handlers while this
            // thread's locals still exist.
            handlers.request = [&](LocalServer::ConnectionId id, ByteView bytes, Bytes* reply) {
                Request request;
                // The reply stays empty here, which the calling end reads as result 0.
                if (!Parse(bytes, &request)) return E_INVALIDARG;
                LRESULT result = 0;
                HRESULT hr = DeliverFromChannel(
                    upperClass, request.delivery, request.message, request.wParam, request.lParam,
                    request.hasText ? &request.text : nullptr, sender(id), &result);
                reply->resize(8);
                PutU64(reply->data(), static_cast<std::uint64_t>(result));
                return hr;
            };
            handlers.closed = [&](LocalServer::ConnectionId id) {
                SenderGone(upperClass, sender(id));
            };
            server->Run(handlers, INFINITE);
        }).detach();
    }

    void Close() override {
        server_->Revoke();
        server_->Stop();
    }

private:
    std::u16string upperClass_;
    std::shared_ptr<LocalServer> server_;
};

class ConnectedClass final : public RemoteClass {
public:
    explicit ConnectedClass(const std::string& path) : client_(path) {}

    // Sets *result whatever happens: a reply that is not exactly 8 bytes, such as the empty one of
    // a refused frame, gives 0, so callers judge success by the HRESULT.
    HRESULT Call(Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam,
                 const std::u16string* text, LRESULT* result) override {
        Bytes request = Encode(delivery, message, wParam, lParam, text);
        Bytes reply;
        HRESULT hr = client_.Call(request, &reply);
        *result = reply.size() == 8 ? static_cast<LRESULT>(GetU64(reply.data())) : 0;
        return hr;
    }

private:
    LocalServerClient client_;
};

}  // namespace

std::unique_ptr<ClassEndpoint> ClassEndpoint::Open(const std::u16string& upperClass) {
    std::string path;
    try {
        path = EndpointPath(upperClass);
    } catch (const std::exception&) {
        return nullptr;  // no private runtime folder
    }
    if (path.empty()) return nullptr;
    auto server = std::make_shared<LocalServer>();
    // Listening comes before the thread starts, so a path that cannot be had is reported to the
    // caller as null and no thread is left behind.
    if (FAILED(server->ListenAt(path))) return nullptr;
    auto served = std::make_unique<ServedClass>(upperClass, std::move(server));
    served->Start();
    return served;
}

std::unique_ptr<RemoteClass> RemoteClass::Connect(const std::u16string& upperClass) {
    std::string path;
    try {
        // The same function as in Open, so both processes derive the same path from the same
        // upper-cased name.
        path = EndpointPath(upperClass);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (path.empty()) return nullptr;
    return std::make_unique<ConnectedClass>(path);
}

}  // namespace Brenmoor::Platform::WindowDetail
