// The library as the control reaches it: registered by its own registration entry,
// created by class identifier, with no ProgID a page could create it by.
#include <sys/wait.h>
#include <unistd.h>

#include "FileRegManager/Errors.h"
#include "FileRegManager/Testing.h"

namespace Brenmoor::FileRegManager {
namespace {

using namespace Testing;

// Runs the registration tool in a child process and returns its exit code: 127 when the tool could
// not be started, -1 when a signal ended it.
int Register() {
    const pid_t child = fork();
    if (child == 0) {
        execl(BRENMOOR_REGSVR, BRENMOOR_REGSVR, "-s", ZORFILEREGMANAGER_LIBRARY, nullptr);
        // _exit skips the exit handlers and stream buffers the child inherited from the test
        // process.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ModuleTest, ClassesAreCreatedByClassIdentifierOnly) {
    Brenmoor::Testing::TestEnvironment env;
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const CLSID& clsid : {CLSID_ClsRegHandler, CLSID_ClsCallStack, CLSID_ClsLogFileHandler,
                               CLSID_ClsSyncFileHandler}) {
        ComPtr<IDispatch> object;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   object.ReleaseAndGetVoidAddress()),
                  S_OK);
        // The text form of a GUID is 38 characters with braces, plus the terminator, so 40 is
        // enough.
        OLECHAR text[40];
        StringFromGUID2(clsid, text, 40);
        const std::string key = "CLSID\\" + U8(text);
        HKEY handle = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
        // The class key itself was found above, so this result means that only the ProgID entry is
        // absent.
        EXPECT_EQ(
            RegOpenKeyExA(HKEY_CLASSES_ROOT, (key + "\\ProgID").c_str(), 0, KEY_READ, &handle),
            ERROR_FILE_NOT_FOUND);
    }
    ComPtr<IDispatch> stack;
    CoCreateInstance(CLSID_ClsCallStack, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                     stack.ReleaseAndGetVoidAddress());
    EXPECT_EQ(Call(stack.Get(), u"Pop").scode, kStackUnderflow);
    // The object must be released before CoUninitialize, which may unload the library holding its
    // code.
    stack.Reset();
    CoUninitialize();
}

}  // namespace
}  // namespace Brenmoor::FileRegManager
