/*
 * Checks how null and invalid handles fail, and that the last error belongs to one thread.
 */
#include "Platform/Base/Handle.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Handle, ClosingOrWaitingOnNothingFailsWithInvalidHandle) {
    for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    }
}

TEST(Handle, LastErrorIsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seen = 1;
    // A new thread starts at ERROR_SUCCESS; seen begins at 1 so that the assignment shows.
    std::thread([&] { seen = GetLastError(); }).join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}
