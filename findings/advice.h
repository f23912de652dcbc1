// What the player can do about each finding: one short sentence in each language.
#pragma once

#include <vector>

#include "findings/finding.h"

namespace vopa::findings {

// The rights capture needs, in the words of the system the player has.
struct AdminWords {
  const char* rightsZh;
  const char* rightsEn;
  const char* runAsZh;
  const char* runAsEn;
};
#ifdef _WIN32
inline constexpr AdminWords kAdmin = {"系統管理員權限", "administrator rights", "以系統管理員身分",
                                      "as administrator"};
#else
inline constexpr AdminWords kAdmin = {"root 權限", "root rights", "以 root 身分", "as root"};
#endif

// Why no capture ran when the capture library listed no interface worth capturing on.
inline constexpr const char* kNoCaptureInterface = "no interface to capture on";

// What the player does when no capture could run, in the terms of the system the player has:
// Windows captures through Npcap; Linux through libpcap, which needs root or the program's own
// capture rights, and lists only interfaces that have an address.
struct CaptureSetupWords {
  const char* failedZh;
  const char* failedEn;
  const char* noInterfaceZh;
  const char* noInterfaceEn;
  const char* noPermissionZh;
  const char* noPermissionEn;
};
#ifdef _WIN32
inline constexpr CaptureSetupWords kCaptureSetup = {
    "請重新安裝 Npcap 後再測一次；若仍失敗，請將產生的檔案傳送給客服",
    "Reinstall Npcap and run the test again; if it still fails, send the file the test leaves to "
    "support",
    "請重新安裝 Npcap 後再測一次；若仍失敗，請將產生的檔案傳送給客服",
    "Reinstall Npcap and run the test again; if it still fails, send the file the test leaves to "
    "support",
    "請以系統管理員身分執行本測試", "Run the test as administrator"};
#else
inline constexpr CaptureSetupWords kCaptureSetup = {
    "請以 root 身分執行本測試，或給本程式擷取權限（sudo setcap cap_net_raw,cap_net_admin+eip "
    "本程式），並確認已安裝 libpcap；若仍失敗，請將產生的檔案傳送給客服",
    "Run the test as root or give the program capture rights (sudo setcap "
    "cap_net_raw,cap_net_admin+eip PROGRAM), and check that libpcap is installed; if it still "
    "fails, send the file the test leaves to support",
    "請確認網路已連上（網路卡要有 IP 位址），然後以 root 身分或給本程式擷取權限"
    "（cap_net_raw,cap_net_admin）後再測一次",
    "Check that the network is connected (an interface with an IP address), then run the test "
    "again as root or with the program's capture rights (cap_net_raw,cap_net_admin)",
    "請以 root 身分執行本測試，或給本程式擷取權限（sudo setcap cap_net_raw,cap_net_admin+eip "
    "本程式）",
    "Run the test as root, or give the program capture rights (sudo setcap "
    "cap_net_raw,cap_net_admin+eip PROGRAM)"};
#endif

// Fills each finding's advice from its catalogue row: the row's step, or the one for the case the
// rule named, with the figures it names filled in; none where the row has none.
void giveAdvice(std::vector<Finding>& found);

}  // namespace vopa::findings
