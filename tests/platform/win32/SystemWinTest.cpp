// The running thread and process on Windows: window messages taken by the module's wait, the
// heartbeat's COM apartment, thread names, the computer's name, libraries and their exit
// handlers.
#include "db/CommonServices.h"
#include "platform/DynLib.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zv {
namespace {

namespace fs = std::filesystem;

int appMessages = 0;

LRESULT CALLBACK CountingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) ++appMessages;
  return ::DefWindowProcA(window, message, wParam, lParam);
}

TEST(SystemWin, TheModulesWaitTakesTheThreadsMessages) {
  // A thread of its own: its queue holds nothing but what the test puts there.
  std::thread([] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = CountingWindow;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ZvPumpTest";
    ASSERT_NE(::RegisterClassA(&windowClass), 0);
    HWND window = ::CreateWindowExA(0, "ZvPumpTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(::PostMessageA(window, WM_APP, 0, 0));
    ASSERT_TRUE(::PostThreadMessageA(::GetCurrentThreadId(), WM_APP + 1, 0, 0));
    Wait(50);
    EXPECT_EQ(appMessages, 1);  // dispatched to its window
    MSG message;
    EXPECT_FALSE(::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));  // both taken

    // The end of the thread's loop is not the pump's: it is still there afterwards.
    ::PostQuitMessage(7);
    PumpThreadMessages();
    ASSERT_TRUE(::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
    ::DestroyWindow(window);
    ::UnregisterClassA("ZvPumpTest", windowClass.hInstance);
  }).join();
}

TEST(SystemWin, TheApartmentIsSingleThreadedAndLeftAtTheEnd) {
  std::thread([] {
    {
      const TThreadApartment apartment;
      const TThreadApartment again;  // entered twice, left twice
      EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    }
    // Left: the thread may now join the multi-threaded apartment, and then cannot enter ours.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    try {
      const TThreadApartment refused;
      ADD_FAILURE() << "entered a single-threaded apartment from a multi-threaded one";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("0x80010106"), std::string::npos) << e.what();
    }
    ::CoUninitialize();
  }).join();
}

TEST(SystemWin, ThreadNamesAreKeptWholeAndTheComputerNameFitsTheTables) {
  const bool described =
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetThreadDescription") != nullptr;
  std::thread([described] {
    SetCurrentThreadName("ORV.12345.54321.7");
    EXPECT_EQ(CurrentThreadName(), described ? "ORV.12345.54321.7" : "");
  }).join();

  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  ASSERT_TRUE(::GetComputerNameA(name, &size));
  EXPECT_EQ(ComputerName(), std::string(name, size).substr(0, 15));
}

TEST(SystemWin, AMissingLibrarySaysWhy) {
  std::string error;
  EXPECT_EQ(LoadDynLib("C:\\zv-no-such-folder\\plugin.dll", &error), 0);
  EXPECT_NE(error.find("plugin.dll: "), std::string::npos) << error;
  EXPECT_NE(error.find("(126)"), std::string::npos) << error;  // the module was not found
}

// The library of tests/win32/ExitHandlerLib.cpp, where the build makes it.
#ifdef ZV_EXIT_HANDLER_LIB_PATH
std::vector<int> reported;
void Reported(int number) { reported.push_back(number); }

TEST(SystemWin, ALibrarysExitHandlersRunAtItsUnloadLastInFirstOut) {
  const TLibHandle library = LoadDynLib(ZV_EXIT_HANDLER_LIB_PATH);
  ASSERT_NE(library, 0);
  auto registerHandlers = DynLibFunction<void (*)(void (*)(int))>(library, "RegisterExitHandlers");
  ASSERT_NE(registerHandlers, nullptr);
  registerHandlers(Reported);
  EXPECT_TRUE(reported.empty());
  FreeDynLib(library);
  EXPECT_EQ(reported, (std::vector<int>{3, 2, 1}));
}

TEST(SystemWin, APinnedLibraryStaysLoaded) {
  // A copy of its own: once pinned, this file's library stays for the test program's life.
  const fs::path copy = fs::path(testing::TempDir()) / "zv_pinned.dll";
  fs::copy_file(ZV_EXIT_HANDLER_LIB_PATH, copy, fs::copy_options::overwrite_existing);
  const TLibHandle library = LoadDynLib(copy.string());
  ASSERT_NE(library, 0);
  void* symbol = DynLibSymbol(library, "RegisterExitHandlers");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(DynLibSymbol(library, "NoSuchExport"), nullptr);
  EXPECT_TRUE(KeepLibraryLoaded(symbol));
  FreeDynLib(library);
  HMODULE module = nullptr;
  EXPECT_TRUE(::GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<const char*>(symbol), &module));
  int onTheStack = 0;
  EXPECT_FALSE(KeepLibraryLoaded(&onTheStack));
}
#endif

}  // namespace
}  // namespace zv
