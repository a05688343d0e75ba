// The activity frame and catch pattern of the statement interface's operations
// (CCWCacheInterface and its statement executors).
//
// CWCI_FRAME("Name") opens the frame "CCWCacheInterface::Name" with its child
// "main". CWCI_CATCH(main, number) wraps what leaves the operation: an
// exception of the family gains the frame and, when it carries no number of
// its own (the engine raises with 0), `number` from the table store's range;
// anything else becomes an XAssertError. Header only; thread-safe.
#pragma once

#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

// The source file that the interface's errors name.
inline constexpr const char kInterfaceSourceFile[] = "CWCache\\classes\\CWCacheInterface";

}  // namespace Brenmoor::CWCache

#define CWCI_FRAME(name)                                                    \
    ::Brenmoor::CoreLibrary::CActivity activity("CCWCacheInterface::" name); \
    ::Brenmoor::CoreLibrary::CActivity main("main", &activity)

#define CWCI_CATCH(frame, number)                                                                       \
    catch (const ::Brenmoor::CoreLibrary::XAbcBase& e) {                                                \
        throw ::Brenmoor::CoreLibrary::XError(e, (frame), e.GetRootErrorNumber() == 0 ? (number) : 0); \
    }                                                                                                   \
    catch (...) {                                                                                       \
        ::Brenmoor::CoreLibrary::RethrowWrapped((frame), ::Brenmoor::CWCache::kInterfaceSourceFile,     \
                                                __LINE__);                                              \
    }
