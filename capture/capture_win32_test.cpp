// The capture library as Windows programs get it. Under Wine, wpcap.dll runs over the host's
// libpcap, so these tests capture for real there; on Windows itself they skip, because what
// they hide or send depends on Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "runlog/runlog.h"
#include "capture/capture_file_test.h"
#include "capture/control.h"
#include "capture/pcap_file.h"
#include "capture/task.h"
#include "platform/files.h"
#include "platform/win32.h"
#include "tests/support/fake_tool.h"

namespace vopa::capture {
namespace {

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

constexpr const wchar_t* kHiddenMark = L"VOPA_TEST_WPCAP_HIDDEN";
constexpr const wchar_t* kCopyName = L"vopa-tests-without-wpcap.exe";
constexpr const wchar_t* kCopyDefaults =
    L"Software\\Wine\\AppDefaults\\vopa-tests-without-wpcap.exe";

// Runs a copy of this test program with only the named test, with Wine told (for that program
// name only) not to load wpcap.dll, and returns its exit status. The environment's
// WINEDLLOVERRIDES would not reach the child: Wine reads it from the Unix side of the parent.
DWORD runWithoutWpcap(const std::string& filter) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring copy =
      platform::toWide(platform::joinPath(platform::tempFolder(), platform::toUtf8(kCopyName)));
  if (!CopyFileW(self, copy.c_str(), FALSE)) return 254;
  HKEY key = nullptr;
  std::wstring overrides = std::wstring(kCopyDefaults) + L"\\DllOverrides";
  if (RegCreateKeyExW(HKEY_CURRENT_USER, overrides.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return 253;
  RegSetValueExW(key, L"wpcap", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
  RegCloseKey(key);
  SetEnvironmentVariableW(kHiddenMark, L"1");

  std::wstring line = L"\"" + copy + L"\" --gtest_filter=" + platform::toWide(filter);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD status = 252;
  if (CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi)) {
    if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0)
      GetExitCodeProcess(pi.hProcess, &status);
    else
      TerminateProcess(pi.hProcess, 251);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  SetEnvironmentVariableW(kHiddenMark, nullptr);
  RegDeleteTreeW(HKEY_CURRENT_USER, kCopyDefaults);
  DeleteFileW(copy.c_str());
  return status;
}

std::wstring environment(const wchar_t* name) {
  wchar_t value[4096];
  DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n && n < 4096 ? std::wstring(value, n) : std::wstring();
}

TEST(WineCapture, ListingFailsWhenWpcapCannotBeLoaded) {
  if (!underWine()) GTEST_SKIP() << "hiding wpcap.dll relies on Wine's DLL overrides";
  if (!environment(kHiddenMark).empty()) {
    // The child: Wine has been told not to load wpcap.dll at all.
    std::string log;
    runlog::setConsole([&](std::string_view entry) {
      log += entry.substr(20);
      return true;
    });
    EXPECT_TRUE(listInterfaces().empty());
    runlog::setConsole(nullptr);
    EXPECT_EQ(log,
              "網路卡獲取失敗: couldn't load wpcap.dll\n"
              "Get network interface fail: couldn't load wpcap.dll\n"
              "沒有找到網路卡\n"
              "Can not found any network interface\n");
    return;
  }
  DWORD status = runWithoutWpcap("WineCapture.ListingFailsWhenWpcapCannotBeLoaded");
  EXPECT_EQ(status, 0u) << "the run without wpcap.dll failed (its output is above)";
}

using testsupport::waitFor;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

TEST(WineCapture, RecordsLoopbackGameTrafficThroughWpcap) {
  if (!underWine())
    GTEST_SKIP()
        << "only loopback traffic may be sent, and Windows cannot capture it without Npcap";
  std::string device;
  for (const auto& i : platform::findAllInterfaces().first)
    if (i.loopback) device = i.name;
  if (device.empty()) GTEST_SKIP() << "Wine's wpcap lists no loopback interface";
  {
    auto [probe, err] = platform::LiveCapture::open(device, 1024, false, 10);
    if (!err.empty()) GTEST_SKIP() << "capturing needs root (" << err << ")";
  }
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at = loopback(64717);
  if (bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    closesocket(server);
    GTEST_SKIP() << "the game port 64717 is in use on loopback";
  }
  listen(server, 1);

  std::string folder = platform::joinPath(
      platform::tempFolder(), "vopa-capture-wine-" + std::to_string(GetCurrentProcessId()));
  platform::createFolders(folder, 0755);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_EQ(platform::enterFolder(folder), "");
  std::string fileName = captureFileName(device);
  // Wine reuses small process ids, so a failed earlier run may have left this very folder with a
  // file that would look ready before the task has even opened the interface.
  platform::removePath(fileName);
  runlog::setConsole([](std::string_view) { return true; });

  StopSignal stop;
  std::thread task([&] { capturePackets(device, stop); });
  bool ready = waitFor([&] {
    auto [size, err] = platform::fileSize(fileName);
    return err.empty() && size >= 24;
  });
  const std::string hello = "hello game";
  if (ready) {
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = loopback(64717);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    SOCKET accepted = accept(server, nullptr, nullptr);
    send(client, hello.data(), static_cast<int>(hello.size()), 0);
    char buf[64];
    recv(accepted, buf, sizeof buf, 0);
    closesocket(client);
    closesocket(accepted);
  }
  closesocket(server);
  bool seen = ready && waitFor([&] {
                for (const auto& r : records(platform::readWholeFile(fileName).first))
                  if (r.payload() == hello) return true;
                return false;
              });
  stop.deliver();
  task.join();
  runlog::setConsole(nullptr);
  WSACleanup();
  std::string file = platform::readWholeFile(fileName).first;
  SetCurrentDirectoryW(previous);

  ASSERT_TRUE(ready) << "the capture task did not create its file";
  EXPECT_TRUE(seen) << "the message did not reach the capture file";
  EXPECT_EQ(file.substr(0, 24), std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00"
                                            "\x00\x00\x00\x00\x00\x00\x00\x00"
                                            "\x00\x04\x00\x00\x01\x00\x00\x00",
                                            24));
  for (const auto& r : records(file))
    EXPECT_TRUE(r.srcPort() == 64717 || r.dstPort() == 64717) << r.srcPort() << ">" << r.dstPort();
  if (!::testing::Test::HasFailure()) {
    platform::removePath(platform::joinPath(folder, fileName));
    platform::removePath(folder);
  }
}

}  // namespace
}  // namespace vopa::capture
