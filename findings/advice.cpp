#include "findings/advice.h"

#include <algorithm>
#include <string>

#include "platform/text.h"

namespace vopa::findings {

namespace {

struct Advice {
  std::string zh, en;
};

// A figure's value, or empty.
std::string figure(const Finding& x, const char* name) {
  auto it = std::find_if(x.figures.begin(), x.figures.end(),
                         [&](const Figure& f) { return f.name == name; });
  return it == x.figures.end() ? std::string() : it->value;
}

// The advice for one finding; empty texts where the finding needs none.
Advice adviceFor(const Finding& x) {
  const std::string& id = x.id;
  // The commonest fixes at home, said the same way wherever they apply.
  const Advice homeNetwork = {
      "請重新啟動路由器和數據機，盡量改用網路線而不是 Wi-Fi，並暫停其他裝置的下載與影音串流",
      "Restart your router and modem, use a network cable instead of Wi-Fi if you can, and pause "
      "downloads and streaming on other devices"};
  const Advice sendToSupport = {"請再測一次；若結果相同，請將產生的檔案傳送給客服",
                                "Run the test again; if the result is the same, send the file "
                                "it leaves to support"};
  const Advice nothingToDo = {"不影響其他測試結果，不需要處理",
                              "The other results still hold; there is nothing to do"};

  if (id == "descriptor_failed")
    return {"請確認電腦可以上網（例如開啟任一網站），稍後再執行本測試；若仍失敗，請將產生的檔案傳送給客服",
            "Check that this computer is online (open any website), then run the test again "
            "later; if it still fails, send the file it leaves to support"};
  // Why the server's details could not be fetched.
  if (id == "descriptor_offline")
    return {"請確認網路線或 Wi-Fi 已連上，並重新啟動路由器和數據機，然後再測一次",
            "Check that the network cable or Wi-Fi is connected and restart your router and "
            "modem, then run the test again"};
  if (id == "descriptor_dns_failed")
    return {"請重新啟動路由器，或在網路設定中改用其他 DNS 伺服器，然後再測一次",
            "Restart your router, or choose another DNS server in the network settings, then run "
            "the test again"};
  if (id == "descriptor_proxy_failed" || id == "descriptor_proxy_silent")
    return {"請檢查或關閉 Proxy 設定後再測一次", "Check or turn off the proxy setting, then run "
                                               "the test again"};
  if (id == "descriptor_proxy_login")
    return {"請檢查 Proxy 設定裡的帳號密碼（向網路管理員確認），或關閉 Proxy 設定後再測一次",
            "Check the user name and password in the proxy setting (ask your network "
            "administrator), or turn off the proxy setting, then run the test again"};
  if (id == "descriptor_host_refused")
    return {"請確認防火牆或防毒軟體沒有封鎖本程式，並稍後再試",
            "Check that no firewall or antivirus blocks this program, and try again later"};
  if (id == "descriptor_timed_out")
    return {"請暫停其他裝置的下載與影音串流，稍後再試",
            "Pause downloads and streaming on other devices, and try again later"};
  if (id == "descriptor_http_error" || id == "descriptor_host_not_found")
    return {"遊戲的伺服器資訊暫時無法取得，可能正在維護，請稍後再試；若仍如此，請將產生的檔案傳送給客服",
            "The game's server details are not available right now, perhaps for maintenance; "
            "try again later, and if it stays so, send the file the test leaves to support"};
  if (id == "descriptor_port_invalid")
    return {"這是遊戲伺服器資訊的設定錯誤，您這一端無法處理：請將產生的檔案傳送給遊戲客服",
            "The game server's details are set up wrongly, which nothing on your side can fix: "
            "send the file the test leaves to the game's support"};
  if (id == "name_not_resolved")
    return {"請重新啟動路由器，或在網路設定中改用其他 DNS 伺服器，然後再測一次",
            "Restart your router, or choose another DNS server in the network settings, then run "
            "the test again"};
  if (id == "no_ipv4_address")
    return {"這是伺服器名稱設定的問題，請將產生的檔案傳送給遊戲客服",
            "The server's name is set up wrongly: send the file the test leaves to the game's "
            "support"};
  if (id == "port_closed") {
    if (figure(x, "route") == "loops")
      return {"請聯絡您的網路業者並提供產生的檔案，路由需要由他們修正",
              "Contact your internet provider and give them the file the test leaves: only they "
              "can fix the route"};
    return {"請確認防火牆或防毒軟體沒有封鎖遊戲；若沒有，伺服器可能正在維護，請稍後再試",
            "Check that no firewall or antivirus blocks the game; if none does, the server may be "
            "down for maintenance, so try again later"};
  }
  if (id == "port_closed_some")
    return {"遊戲通常會改連其他位址；若遊戲仍連不上，請將產生的檔案傳送給客服",
            "The game usually moves on to another address; if it still cannot connect, send the "
            "file the test leaves to support"};
  if (id == "port_not_probed" || id == "path_not_watched" || id == "tool_missing" ||
      id == "tool_failed")
    return sendToSupport;
  if (id == "handshake_failures" || id == "handshake_slow" || id == "latency_spikes" ||
      id == "game_short_stalls" || id == "ping_loss" || id == "handshake_first_packet_lost")
    return homeNetwork;
  if (id == "ping_no_answer" || id == "public_address_unknown" || id == "game_port_not_captured")
    return nothingToDo;
  if (id == "path_loss_own_network") return homeNetwork;
  if (id == "path_no_route")
    return {"請確認網路線或 Wi-Fi 在測試期間沒有中斷（也請檢查 VPN 是否斷線），然後再測一次",
            "Check that the network cable or Wi-Fi stays connected during the test (and that no "
            "VPN dropped), then run the test again"};
  if (id == "path_dark")
    return {"請記下中斷的時間；若經常發生，請重新啟動路由器和數據機，仍未改善請聯絡您的網路業者並提供產生的檔案",
            "Note when it happened; if it happens often, restart your router and modem, and if "
            "that does not help, contact your internet provider with the file the test leaves"};
  if (id == "path_loss_provider") {
    std::string hop = figure(x, "hop"), address = figure(x, "address");
    std::string where = "第 " + hop + " 跳" + (address.empty() ? "" : "（" + address + "）");
    std::string whereEn = address.empty() ? hop : hop + " (" + address + ")";
    return {"請聯絡您的網路業者，告訴他們從" + where + "開始有封包遺失，並提供產生的檔案",
            "Contact your internet provider, tell them packets are lost from hop " + whereEn +
                " on, and give them the file the test leaves"};
  }
  if (id == "path_loss_near_server")
    return {"您這一端沒有需要處理的地方，請將產生的檔案傳送給遊戲客服",
            "There is nothing to fix on your side: send the file the test leaves to the game's "
            "support"};
  if (id == "path_loss_unplaced")
    return {"請將產生的檔案傳送給遊戲客服，由他們判斷是哪一段網路的問題",
            "Send the file the test leaves to the game's support, so they can tell which network "
            "is at fault"};
  if (id == "path_loss_slight")
    return {"不需要立即處理；若遊戲偶爾卡頓，請改用網路線後再測一次",
            "Nothing urgent; if the game stutters now and then, use a network cable and run the "
            "test again"};
  if (id == "path_no_answer")
    return {"這台電腦的防火牆或防毒軟體可能擋下了 ICMP 回應；請確認後再測一次，若仍如此，請將產生的檔案傳送給客服",
            "A firewall or antivirus on this computer may block ICMP answers: check it and run "
            "the test again, and if nothing changes, send the file the test leaves to support"};
  if (id == "routing_loop")
    return {"請聯絡您的網路業者並提供產生的檔案，路由需要由他們修正",
            "Contact your internet provider and give them the file the test leaves: only they can "
            "fix the route"};
  if (id == "high_latency")
    return {"請暫停其他裝置的下載與影音串流，並確認遊戲選擇的是離您最近的伺服器",
            "Pause downloads and streaming on other devices, and check that the game uses the "
            "server nearest to you"};
  if (id == "latency_jump") {
    std::string hop = figure(x, "hop");
    return {"請將產生的檔案提供給您的網路業者，並告訴他們延遲從第 " + hop + " 跳開始增加",
            "Give the file the test leaves to your internet provider and tell them the delay rises "
            "from hop " + hop + " on"};
  }
  if (id == "mtu_black_hole") {
    std::string largest = figure(x, "largest_bytes");
    return {"若您使用 VPN，請先關閉後再測一次；否則請在路由器把 MTU 設為 " + largest +
                " 以下，或聯絡網路業者",
            "If you use a VPN, turn it off and run the test again; otherwise set the router's MTU "
            "to " + largest + " or less, or contact your internet provider"};
  }
  if (id == "mtu_small")
    return {"通常不需要處理；若遊戲在載入時卡住，請聯絡您的網路業者",
            "Usually nothing to do; if the game hangs while loading, contact your internet "
            "provider"};
  if (id == "no_game_traffic" || id == "capture_saw_nothing")
    return {"請先開啟遊戲並進入遊戲，在問題發生時再執行本測試",
            "Start the game and play, and run the test while the problem happens"};
  if (id == "game_loss_to_server")
    return {"請重新啟動路由器和數據機，盡量改用網路線，並暫停其他裝置的上傳（例如雲端備份或直播）",
            "Restart your router and modem, use a network cable if you can, and pause uploads on "
            "other devices (cloud backup, live streaming)"};
  if (id == "game_loss_from_server") return homeNetwork;
  if (id == "game_stalled") {
    if (figure(x, "silent_side") == "client")
      return {"請關閉其他佔用電腦資源的程式，並確認防毒軟體沒有在遊戲時掃描",
              "Close programs that keep this computer busy, and check that the antivirus does "
              "not scan while you play"};
    return {"若經常發生，請將產生的檔案傳送給遊戲客服；若同時也有封包遺失，請先依該項建議處理",
            "If it happens often, send the file the test leaves to the game's support; where "
            "packets are also lost, follow that advice first"};
  }
  if (id == "game_reset_by_server")
    return {"請稍後再試；若一再發生，請將產生的檔案傳送給遊戲客服",
            "Try again later; if it keeps happening, send the file the test leaves to the game's "
            "support"};
  if (id == "game_reset_by_client")
    return {"請確認防火牆或防毒軟體沒有封鎖遊戲；若是您自己關閉了遊戲，則不需要處理",
            "Check that no firewall or antivirus blocks the game; if you closed the game "
            "yourself, there is nothing to do"};
  if (id == "interface_lost")
    return {"請檢查網路線、Wi-Fi 或 VPN 是否在測試時斷線，並在連線穩定時再測一次",
            "Check whether the network cable, Wi-Fi or VPN dropped during the test, and run the "
            "test again once the connection is steady"};
  if (id == "capture_incomplete") {
    if (figure(x, "cause") == "write")
      return {"請清出暫存資料夾所在磁碟的空間後再測一次",
              "Free some space on the drive that holds the temporary folder, and run the test "
              "again"};
    return sendToSupport;
  }
  if (id == "capture_frames_lost")
    return {"請關閉其他程式後再測一次", "Close other programs and run the test again"};
  if (id == "capture_no_npcap")
    return {"請從 https://npcap.com 下載 Npcap，以預設選項安裝後再測一次",
            "Download Npcap from https://npcap.com, install it with its default options, and "
            "run the test again"};
  if (id == "capture_no_permission")
    return {kCaptureSetup.noPermissionZh, kCaptureSetup.noPermissionEn};
  if (id == "capture_failed") {
    if (figure(x, "error") == kNoCaptureInterface)
      return {kCaptureSetup.noInterfaceZh, kCaptureSetup.noInterfaceEn};
    return {kCaptureSetup.failedZh, kCaptureSetup.failedEn};
  }
  if (id == "other_traffic_slows_game")
    return {"遊戲時請暫停這台電腦上的下載、更新與影音串流，也請同一網路的其他人暫停大量下載",
            "While you play, pause downloads, updates and streaming on this computer, and ask "
            "others on the same network to pause large downloads"};
  if (id == "game_trouble_with_path_loss")
    return {"請依路徑封包遺失那一項的建議處理，遊戲的問題與那段網路的遺失同時發生",
            "Follow the advice given for the path's loss: the game's trouble came with the loss "
            "on that stretch"};
  if (id == "game_trouble_path_clean")
    return {"路徑沒有問題：請關閉佔用電腦資源的程式；若仍如此，請將產生的檔案傳送給遊戲客服",
            "The path was clean: close programs that keep this computer busy, and if it goes on, "
            "send the file the test leaves to the game's support"};
  if (id == "link_wifi")
    return {"若遊戲不穩，請改用網路線連接路由器", "If the game is unsteady, connect to the router "
                                                  "with a network cable"};
  if (id == "wifi_signal_weak")
    return {"請靠近無線路由器或移開中間的遮蔽物，最好改用網路線",
            "Move closer to the wireless router or clear what stands between, or better, use a "
            "network cable"};
  if (id == "link_tunnel")
    return {"若您使用 VPN，請先關閉後再測一次，看看延遲是否改善",
            "If you use a VPN, turn it off and run the test again to see whether the lag "
            "improves"};
  if (id == "link_mtu_small")
    return {"通常不需要處理；若您使用 VPN，請先關閉後再測一次",
            "Usually nothing to do; if you use a VPN, turn it off and run the test again"};
  if (id == "no_problem")
    return {"如果遊戲仍然卡頓，請在卡頓發生時再測一次，並將產生的檔案傳送給客服",
            "If the game still lags, run the test again while it happens and send the file it "
            "leaves to support"};
  return {};
}

}  // namespace

void giveAdvice(std::vector<Finding>& found) {
  for (Finding& x : found) {
    Advice a = adviceFor(x);
    x.adviceZh = std::move(a.zh);
    x.adviceEn = std::move(a.en);
  }
}

}  // namespace vopa::findings
