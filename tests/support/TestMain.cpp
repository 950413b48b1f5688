#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace {

// On Windows the library's trace lines go to the debugger output. Without a
// debugger, OutputDebugStringA raises DBG_PRINTEXCEPTION_C in the calling
// process; this handler copies the text to standard error, where the tests
// that check the messages capture it as they do elsewhere.
LONG CALLBACK MirrorDebugOutput(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);  // with the terminating zero
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (text != nullptr && length > 1) {
        std::fwrite(text, 1, length - 1, stderr);
        std::fflush(stderr);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    AddVectoredExceptionHandler(1, MirrorDebugOutput);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
