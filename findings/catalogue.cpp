/*
 * Ties each finding to its summary.json key, its severity range, the figures it carries and the
 * step the player is told to take, and turns severities and figure names into their text. The
 * advice texts are constants, followed by shared figure lists and the functions that fill in a
 * figure, and the table in catalogue() points at them all. A lookup goes from a FindingId through
 * entry() to a row by position alone, so the rows must stand in the enum's order. Where a row has
 * a fill function, it reads the finding's own figures and puts them in place of the advice's %s.
 * The table is built once, on the first call, and callers get const references into it.
 */
#include "findings/catalogue.h"

#include <cstdlib>

#include "findings/advice.h"
#include "findings/finding.h"
#include "platform/text.h"
#include "words/words.h"

namespace vopa::findings {

// The switch has no default, so a compiler that warns about unhandled enum values can point at a
// severity added without a word here. The results are string literals, which live as long as the
// program, so a caller may keep the pointer and must not free it.
const char* toText(Severity s) {
  switch (s) {
    case Severity::Ok:
      return "ok";
    case Severity::Notice:
      return "notice";
    case Severity::Problem:
      return "problem";
  }
  // Reached only with a number cast to Severity that matches none of the three values. The
  // function still has to return something then, and a null pointer would break a caller that
  // builds a string from it.
  return "ok";
}

// The argument's type picks this overload; the one for FindingId reads the catalogue instead.
// These words are the names used in summary.json, so changing one changes the format for whatever
// reads that file. Where a figure has a unit, it is often part of the name, as in busy_rtt_ms or
// signal_dbm, so a value in another unit needs a figure of its own.
const char* key(FigureName name) {
  switch (name) {
    case FigureName::Address:
      return "address";
    case FigureName::Addresses:
      return "addresses";
    case FigureName::Attempts:
      return "attempts";
    case FigureName::BusyMbitPerS:
      return "busy_mbit_per_s";
    case FigureName::BusyRttMs:
      return "busy_rtt_ms";
    case FigureName::BusySeconds:
      return "busy_seconds";
    case FigureName::By:
      return "by";
    case FigureName::Cause:
      return "cause";
    case FigureName::Change:
      return "change";
    case FigureName::Connections:
      return "connections";
    case FigureName::DataFrames:
      return "data_frames";
    case FigureName::DefaultRoute:
      return "default_route";
    case FigureName::Error:
      return "error";
    case FigureName::Failed:
      return "failed";
    case FigureName::FailedPercent:
      return "failed_percent";
    case FigureName::FetchErrorKind:
      return "fetch_error_kind";
    case FigureName::Frames:
      return "frames";
    case FigureName::FramesLost:
      return "frames_lost";
    case FigureName::FramesNotWritten:
      return "frames_not_written";
    case FigureName::FromSecond:
      return "from_second";
    case FigureName::GameRefusedAttempts:
      return "game_refused_attempts";
    case FigureName::Gateway:
      return "gateway";
    case FigureName::GatewayAnswered:
      return "gateway_answered";
    // Besides being a key in the output, the hop is looked up again by hopFilled and
    // hopAndAddressFilled. A finding whose advice has a hop in it must therefore carry this
    // figure, or the sentence is left with a gap or a hop of zero.
    case FigureName::Hop:
      return "hop";
    case FigureName::Host:
      return "host";
    case FigureName::HostResolved:
      return "host_resolved";
    case FigureName::HttpStatus:
      return "http_status";
    case FigureName::Interface:
      return "interface";
    case FigureName::JitterMs:
      return "jitter_ms";
    // largestFilled puts this figure into the MTU advice for mtu_black_hole. The mtu_small row
    // carries it too, but its advice names no figure and so has no fill.
    case FigureName::LargestBytes:
      return "largest_bytes";
    case FigureName::LongestStallS:
      return "longest_stall_s";
    case FigureName::LossGrowsAtHop:
      return "loss_grows_at_hop";
    case FigureName::LossPercent:
      return "loss_percent";
    case FigureName::LostFirstPackets:
      return "lost_first_packets";
    // One letter away from loss_percent, and not interchangeable with it: lost_percent goes with
    // the handshake and game traffic findings, loss_percent with the ping and path ones.
    case FigureName::LostPercent:
      return "lost_percent";
    case FigureName::MeanMs:
      return "mean_ms";
    case FigureName::MeasuredTo:
      return "measured_to";
    case FigureName::MedianMs:
      return "median_ms";
    // Goes with loss from the server. The finding for loss towards the server carries
    // resent_frames in its place; both give data_frames and lost_percent beside it.
    case FigureName::MissingFrames:
      return "missing_frames";
    case FigureName::Mtu:
      return "mtu";
    case FigureName::OtherName:
      return "other_name";
    case FigureName::OtherNameResolved:
      return "other_name_resolved";
    case FigureName::Outcome:
      return "outcome";
    case FigureName::P95Ms:
      return "p95_ms";
    case FigureName::PathThen:
      return "path_then";
    case FigureName::PeakMs:
      return "peak_ms";
    case FigureName::Place:
      return "place";
    case FigureName::Port:
      return "port";
    case FigureName::PortAsWritten:
      return "port_as_written";
    case FigureName::Probes:
      return "probes";
    // Carried by path_no_answer, whereas the port findings and path_no_route use probes. A rule
    // that picks the wrong one of the two would raise a figure its row does not list.
    case FigureName::ProbesSent:
      return "probes_sent";
    case FigureName::Proxy:
      return "proxy";
    case FigureName::ProxyAnswered:
      return "proxy_answered";
    case FigureName::QualityPercent:
      return "quality_percent";
    case FigureName::QuietMs:
      return "quiet_ms";
    case FigureName::QuietRttMs:
      return "quiet_rtt_ms";
    case FigureName::QuietSeconds:
      return "quiet_seconds";
    case FigureName::ReportedMtu:
      return "reported_mtu";
    case FigureName::ResentFrames:
      return "resent_frames";
    case FigureName::Resets:
      return "resets";
    case FigureName::RiseMs:
      return "rise_ms";
    case FigureName::Route:
      return "route";
    case FigureName::Second:
      return "second";
    case FigureName::Seconds:
      return "seconds";
    case FigureName::SignalDbm:
      return "signal_dbm";
    case FigureName::SilentSide:
      return "silent_side";
    case FigureName::Stalls:
      return "stalls";
    case FigureName::Stretches:
      return "stretches";
    case FigureName::SynResends:
      return "syn_resends";
    case FigureName::SynResendsEstimated:
      return "syn_resends_estimated";
    case FigureName::Target:
      return "target";
    case FigureName::Time:
      return "time";
    case FigureName::ToSecond:
      return "to_second";
    case FigureName::Tool:
      return "tool";
    case FigureName::Troubles:
      return "troubles";
    case FigureName::TypicalMs:
      return "typical_ms";
    case FigureName::Url:
      return "url";
    case FigureName::WatchedSeconds:
      return "watched_seconds";
    case FigureName::WithCleanPath:
      return "with_clean_path";
    case FigureName::WithPathLoss:
      return "with_path_loss";
    case FigureName::WorstMs:
      return "worst_ms";
  }
  // A new FigureName without a case above also ends here and would be written under an empty key,
  // so the enum and this switch have to grow together.
  return "";
}

namespace {

// --- The player's next steps -----------------------------------------------------------------
// One constant per step: findings that give the same step share it, so the closing lines say it
// once however many findings lead to it.

// The commonest fixes at home, said the same way wherever they apply.
constexpr Advice kHomeNetwork = {
    "請重新啟動路由器和數據機，盡量改用網路線而不是 Wi-Fi，並暫停其他裝置的下載與影音串流",
    "Restart your router and modem, use a network cable instead of Wi-Fi if you can, and pause "
    "downloads and streaming on other devices"};
// Shared by five rows that leave the player nothing to repair at home. For capture_incomplete it
// is the usual advice, which the DiskFull case replaces with kFreeSpace.
constexpr Advice kSendToSupport = {"請再測一次；若結果相同，請將產生的檔案傳送給客服",
                                   "Run the test again; if the result is the same, send the file "
                                   "it leaves to support"};
// Used where a finding needs no action but the player should be told so. This differs from a null
// advice, as port_open has, which gives no sentence at all.
constexpr Advice kNothingToDo = {"不影響其他測試結果，不需要處理",
                                 "The other results still hold; there is nothing to do"};
// Serves both a failed lookup while fetching the server's details and a failed lookup of the game
// server's own name, so the wording must not mention either one.
constexpr Advice kOtherDns = {
    "請重新啟動路由器，或在網路設定中改用其他 DNS 伺服器，然後再測一次",
    "Restart your router, or choose another DNS server in the network settings, then run the "
    "test again"};
// Given for routing_loop, and for port_closed in the RouteLoops case. There it takes the place of
// kGameBlocked, because checking a firewall would not help when packets circle on the way.
constexpr Advice kProviderFixesRoute = {
    "請聯絡您的網路業者並提供產生的檔案，路由需要由他們修正",
    "Contact your internet provider and give them the file the test leaves: only they can fix "
    "the route"};
// Both capture_saw_nothing and no_game_traffic lead here: whether no frames or no game connections
// were seen, the test has to run while the game is being played.
constexpr Advice kPlayTheGame = {"請先開啟遊戲並進入遊戲，在問題發生時再執行本測試",
                                 "Start the game and play, and run the test while the problem "
                                 "happens"};

// The fallback for descriptor_failed when no more exact cause is known. With the CauseNamed case
// the row's advice becomes null, so the player is not given this general step on top of the
// cause's own.
constexpr Advice kOnline = {
    "請確認電腦可以上網（例如開啟任一網站），稍後再執行本測試；若仍失敗，請將產生的檔案傳送給客服",
    "Check that this computer is online (open any website), then run the test again later; if it "
    "still fails, send the file it leaves to support"};
constexpr Advice kConnectAndRestart = {
    "請確認網路線或 Wi-Fi 已連上，並重新啟動路由器和數據機，然後再測一次",
    "Check that the network cable or Wi-Fi is connected and restart your router and modem, then "
    "run the test again"};
// Covers a proxy that failed and one that stayed silent. A proxy that wants a login has
// kProxyLogin instead, since there the setting may be right apart from the user name and password.
constexpr Advice kProxySetting = {"請檢查或關閉 Proxy 設定後再測一次",
                                  "Check or turn off the proxy setting, then run the test again"};
constexpr Advice kProxyLogin = {
    "請檢查 Proxy 設定裡的帳號密碼（向網路管理員確認），或關閉 Proxy 設定後再測一次",
    "Check the user name and password in the proxy setting (ask your network administrator), or "
    "turn off the proxy setting, then run the test again"};
// Speaks of this program, the test itself, because the refused connection was its own fetch of the
// server's details. kGameBlocked is the matching text for the game's port; swapping them would
// send the player to unblock the wrong program.
constexpr Advice kProgramBlocked = {
    "請確認防火牆或防毒軟體沒有封鎖本程式，並稍後再試",
    "Check that no firewall or antivirus blocks this program, and try again later"};
constexpr Advice kPauseAndRetry = {"請暫停其他裝置的下載與影音串流，稍後再試",
                                   "Pause downloads and streaming on other devices, and try again "
                                   "later"};
// Shared by an HTTP error and a host name that was not found. Neither points at the player's own
// network, so the step is to wait and then to contact support.
constexpr Advice kDetailsUnavailable = {
    "遊戲的伺服器資訊暫時無法取得，可能正在維護，請稍後再試；若仍如此，請將產生的檔案傳送給客服",
    "The game's server details are not available right now, perhaps for maintenance; try again "
    "later, and if it stays so, send the file the test leaves to support"};
// For a port that is invalid in the details themselves. Trying again is left out, as the same
// details would give the same result until somebody corrects them.
constexpr Advice kDetailsWrong = {
    "這是遊戲伺服器資訊的設定錯誤，您這一端無法處理：請將產生的檔案傳送給遊戲客服",
    "The game server's details are set up wrongly, which nothing on your side can fix: send the "
    "file the test leaves to the game's support"};
constexpr Advice kNameWrong = {"這是伺服器名稱設定的問題，請將產生的檔案傳送給遊戲客服",
                               "The server's name is set up wrongly: send the file the test leaves "
                               "to the game's support"};
// The usual advice for port_closed. It names the firewall first and maintenance second, since the
// player can check the first at once and can only wait for the second.
constexpr Advice kGameBlocked = {
    "請確認防火牆或防毒軟體沒有封鎖遊戲；若沒有，伺服器可能正在維護，請稍後再試",
    "Check that no firewall or antivirus blocks the game; if none does, the server may be down "
    "for maintenance, so try again later"};
// For port_closed_some, raised as a notice where port_closed is a problem: with some addresses
// still open, the game may get through without the player doing anything.
constexpr Advice kOtherAddress = {
    "遊戲通常會改連其他位址；若遊戲仍連不上，請將產生的檔案傳送給客服",
    "The game usually moves on to another address; if it still cannot connect, send the file the "
    "test leaves to support"};
// Belongs to path_no_route, where the fault is looked for at this computer's own connection, hence
// the cable, Wi-Fi and VPN and no mention of the internet provider as a first step.
constexpr Advice kStayConnected = {
    "請確認網路線或 Wi-Fi 在測試期間沒有中斷（也請檢查 VPN 是否斷線），然後再測一次",
    "Check that the network cable or Wi-Fi stays connected during the test (and that no VPN "
    "dropped), then run the test again"};
// The usual advice for path_dark. When the rule can place the outage, CutAtProvider or
// CutNearServer replaces it, so this text starts at home and goes to the provider only if a
// restart does not help.
constexpr Advice kNoteTheCut = {
    "請記下中斷的時間；若經常發生，請重新啟動路由器和數據機，仍未改善請聯絡您的網路業者並提供產生的"
    "檔案",
    "Note when it happened; if it happens often, restart your router and modem, and if that does "
    "not help, contact your internet provider with the file the test leaves"};
// The hop where loss starts: "第 3 個躍點（198.51.100.1）" / "3 (198.51.100.1)".
constexpr Advice kProviderLoss = {
    "請聯絡您的網路業者，告訴他們從%s開始有封包遺失，並提供產生的檔案",
    "Contact your internet provider, tell them packets are lost from hop %s on, and give them "
    "the file the test leaves"};
// Shared by four findings or cases placed near the game server: path loss, an outage, congestion
// and jitter. It holds no %s, so a row that uses it alone needs no fill.
constexpr Advice kNothingOnYourSide = {
    "您這一端沒有需要處理的地方，請將產生的檔案傳送給遊戲客服",
    "There is nothing to fix on your side: send the file the test leaves to the game's support"};
// For path loss that has no known place. It blames neither the home network nor the provider,
// because the finding cannot say which of them lost the packets.
constexpr Advice kWhichNetwork = {
    "請將產生的檔案傳送給遊戲客服，由他們判斷是哪一段網路的問題",
    "Send the file the test leaves to the game's support, so they can tell which network is at "
    "fault"};
constexpr Advice kNothingUrgent = {
    "不需要立即處理；若遊戲偶爾卡住，請改用網路線後再測一次",
    "Nothing urgent; if the game freezes now and then, use a network cable and run the test "
    "again"};
// When no hop answers at all, a local block on ICMP explains it as well as a broken path does, so
// the player is asked to rule that out first. The row is a notice for the same reason.
constexpr Advice kIcmpBlocked = {
    "這台電腦的防火牆或防毒軟體可能擋下了 ICMP "
    "回應；請確認後再測一次，若仍如此，請將產生的檔案傳送給客服",
    "A firewall or antivirus on this computer may block ICMP answers: check it and run the test "
    "again, and if nothing changes, send the file the test leaves to support"};
constexpr Advice kNearestServer = {
    "請暫停其他裝置的下載與影音串流，並確認遊戲選擇的是離您最近的伺服器",
    "Pause downloads and streaming on other devices, and check that the game uses the server "
    "nearest to you"};
// The hop where the delay rises.
constexpr Advice kDelayFromHop = {
    "請將產生的檔案提供給您的網路業者，並告訴他們來回時間從第 %s 個躍點開始增加",
    "Give the file the test leaves to your internet provider and tell them the round trip rises "
    "from hop %s on"};
// The hop where the round trip starts to vary.
constexpr Advice kJitterFromHop = {
    "請將產生的檔案提供給您的網路業者，並告訴他們來回時間從第 %s 個躍點開始忽大忽小",
    "Give the file the test leaves to your internet provider and tell them the round trip varies "
    "from hop %s on"};
// The largest packet that got through.
constexpr Advice kLowerMtu = {
    "若您使用 VPN，請先關閉後再測一次；否則請在路由器把 MTU 設為 %s 以下，或聯絡網路業者",
    "If you use a VPN, turn it off and run the test again; otherwise set the router's MTU to %s "
    "or less, or contact your internet provider"};
// For mtu_small, the milder of the two packet size findings. mtu_black_hole is a problem and gets
// kLowerMtu with the size filled in; this one is a notice and asks for no change to the router.
constexpr Advice kHangsWhileLoading = {
    "通常不需要處理；若遊戲在載入時卡住，請聯絡您的網路業者",
    "Usually nothing to do; if the game hangs while loading, contact your internet provider"};
// Goes with loss from the player towards the server, so it names uploads, which fill that
// direction of the line. Loss the other way uses kHomeNetwork, which names downloads and
// streaming.
constexpr Advice kPauseUploads = {
    "請重新啟動路由器和數據機，盡量改用網路線，並暫停其他裝置的上傳（例如雲端備份或直播）",
    "Restart your router and modem, use a network cable if you can, and pause uploads on other "
    "devices (cloud backup, live streaming)"};
constexpr Advice kProviderCut = {
    "請記下中斷的時間，並將產生的檔案提供給您的網路業者：中斷發生在他們的網路",
    "Note when it happened and give your internet provider the file the test leaves: the cut was "
    "in their network"};
// The usual advice for game_stalled, which stands for a silent server with no loss beside it. The
// two cases of that row, ClientSilent and AlongLoss, replace it with kComputerBusy and
// kServerSilent.
constexpr Advice kServerFroze = {"若經常發生，請將產生的檔案傳送給遊戲客服",
                                 "If it happens often, send the file the test leaves to the "
                                 "game's support"};
// For a line filled by another device at home. kPauseWhilePlaying is the counterpart for traffic
// on this computer; the two findings can be told apart by the player only through these texts.
constexpr Advice kOtherDeviceFillsLine = {
    "請暫停家中其他裝置正在進行的下載或上傳，或在路由器開啟佇列管理（QoS／SQM）",
    "Pause the download or upload on the other device at home, or turn on the router's queue "
    "management (QoS / SQM)"};
// Sends the player to the loss finding's advice first, as lost packets can make a working server
// look silent. It suits the AlongLoss case, where such a finding has been raised as well.
constexpr Advice kServerSilent = {
    "若經常發生，請將產生的檔案傳送給遊戲客服；若同時也有封包遺失，請先依該項建議處理",
    "If it happens often, send the file the test leaves to the game's support; where packets are "
    "also lost, follow that advice first"};
constexpr Advice kComputerBusy = {
    "請關閉其他佔用電腦資源的程式，並確認防毒軟體沒有在遊戲時掃描",
    "Close programs that keep this computer busy, and check that the antivirus does not scan "
    "while you play"};
constexpr Advice kTryLater = {"請稍後再試；若一再發生，請將產生的檔案傳送給遊戲客服",
                              "Try again later; if it keeps happening, send the file the test "
                              "leaves to the game's support"};
// A reset from the player's side also happens when the game is simply closed, so the text allows
// for that and the row stays a notice. Resets by the server are a problem and use kTryLater.
constexpr Advice kClosedOrBlocked = {
    "請確認防火牆或防毒軟體沒有封鎖遊戲；若是您自己關閉了遊戲，則不需要處理",
    "Check that no firewall or antivirus blocks the game; if you closed the game yourself, there "
    "is nothing to do"};
constexpr Advice kLinkDropped = {
    "請檢查網路線、Wi-Fi 或 VPN 是否在測試時斷線，並在連線穩定時再測一次",
    "Check whether the network cable, Wi-Fi or VPN dropped during the test, and run the test "
    "again once the connection is steady"};
constexpr Advice kFreeSpace = {
    "請清出暫存資料夾所在磁碟的空間後再測一次",
    "Free some space on the drive that holds the temporary folder, and run the test again"};
constexpr Advice kCloseOtherPrograms = {"請關閉其他程式後再測一次",
                                        "Close other programs and run the test again"};
constexpr Advice kInstallNpcap = {
    "請從 https://npcap.com 下載 Npcap，以預設選項安裝後再測一次",
    "Download Npcap from https://npcap.com, install it with its default options, and run the "
    "test again"};
// The three texts on capture setup come from kCaptureSetup, so a change of wording there reaches
// these findings without an edit here. Being constexpr, they need its members to be compile-time
// constants; a std::string there would not build.
constexpr Advice kCaptureRights = {kCaptureSetup.noPermissionZh, kCaptureSetup.noPermissionEn};
// Replaces kCaptureFailed in the NoInterface case of capture_failed; no row has it as its usual
// advice.
constexpr Advice kCaptureNoInterface = {kCaptureSetup.noInterfaceZh, kCaptureSetup.noInterfaceEn};
constexpr Advice kCaptureFailed = {kCaptureSetup.failedZh, kCaptureSetup.failedEn};
constexpr Advice kPauseWhilePlaying = {
    "遊戲時請暫停這台電腦上的下載、更新與影音串流，也請同一網路的其他人暫停大量下載",
    "While you play, pause downloads, updates and streaming on this computer, and ask others on "
    "the same network to pause large downloads"};
// Points to the advice of another finding, so it makes sense only when a path loss finding is
// shown in the same result. The rule that raises game_trouble_with_path_loss has to see to that.
constexpr Advice kFollowPathLoss = {
    "請依路徑封包遺失那一項的建議處理，遊戲的問題與那段網路的遺失同時發生",
    "Follow the advice given for the path's loss: the game's trouble came with the loss on that "
    "stretch"};
constexpr Advice kPathWasClean = {
    "路徑沒有問題：請關閉佔用電腦資源的程式；若仍如此，請將產生的檔案傳送給遊戲客服",
    "The path was clean: close programs that keep this computer busy, and if it goes on, send the "
    "file the test leaves to the game's support"};
constexpr Advice kUseCable = {"若遊戲不穩，請改用網路線連接路由器",
                              "If the game is unsteady, connect to the router with a network "
                              "cable"};
constexpr Advice kMoveCloser = {
    "請靠近無線路由器或移開中間的遮蔽物，最好改用網路線",
    "Move closer to the wireless router or clear what stands between, or better, use a network "
    "cable"};
constexpr Advice kVpnOff = {"若您使用 VPN，請先關閉後再測一次，看看延遲是否改善",
                            "If you use a VPN, turn it off and run the test again to see whether "
                            "the lag improves"};
constexpr Advice kVpnOffUsuallyNothing = {
    "通常不需要處理；若您使用 VPN，請先關閉後再測一次",
    "Usually nothing to do; if you use a VPN, turn it off and run the test again"};
// Has two uses: the closing words when no problem was found, and jitter in the JitterUnplaced
// case, where only the handshakes measured it and there is no hop to report to a provider.
constexpr Advice kTestWhileLagging = {
    "如果遊戲仍然延遲，請在延遲發生時再測一次，並將產生的檔案傳送給客服",
    "If the game still lags, run the test again while it happens and send the file it leaves to "
    "support"};

// --- Advice that names a figure ----------------------------------------------------------------

// A figure's value as the finding shows it, or empty.
std::string shown(const Finding& x, FigureName name) {
  // Finding holds its figures as a list, so this is a plain search and the first figure of that
  // name wins if there are two. The lists are short, which keeps the search cheap.
  for (const Figure& f : x.figures) {
    if (f.name == name) return f.value;
  }
  // A missing figure is not an error: the caller gets an empty string. hopAndAddressFilled relies
  // on this to tell whether the address is known.
  return {};
}

// Both languages get the bare number, because the texts that use it already hold the words around
// it: with hop "4", kDelayFromHop ends "rises from hop 4 on". If a rule raises the finding without
// a hop, the place of the number is left empty.
AdviceWords hopFilled(const Advice& a, const Finding& x) {
  const std::string hop = shown(x, FigureName::Hop);
  return {format(a.zh, hop), format(a.en, hop)};
}

// Puts the size in as it is shown, with no sum done on it: a figure of "1400" gives "set the
// router's MTU to 1400 or less". The text names no unit, so the figure has to be the plain number.
AdviceWords largestFilled(const Advice& a, const Finding& x) {
  const std::string largest = shown(x, FigureName::LargestBytes);
  return {format(a.zh, largest), format(a.en, largest)};
}

// The hop with its address where one is known.
AdviceWords hopAndAddressFilled(const Advice& a, const Finding& x) {
  // These are copies, since shown() returns by value, so the texts built below do not depend on
  // the finding after the call.
  const std::string hop = shown(x, FigureName::Hop), address = shown(x, FigureName::Address);
  // The Chinese sentence has no word for a hop around its %s, so the whole phrase comes from
  // words::hop, which takes a number; hence atoi on the shown text. An empty or non-numeric hop
  // turns into 0. The address goes in full-width brackets, and with none known the brackets are
  // left out as well.
  const std::string where =
      words::hop(std::atoi(hop.c_str())).zh + (address.empty() ? "" : "（" + address + "）");
  const std::string whereEn = address.empty() ? hop : hop + " (" + address + ")";
  return {format(a.zh, where), format(a.en, whereEn)};
}

using F = FigureName;
using Id = FindingId;
// Short names that keep a row of the table on one line. A row with the same value twice has a
// fixed severity; kNotice, kProblem leaves the grade to the rule.
constexpr Severity kOk = Severity::Ok, kNotice = Severity::Notice, kProblem = Severity::Problem;

// What the checks made during the pause show, each only when it was made.
const std::vector<FigureName> kChecks = {
    F::FetchErrorKind,  F::HttpStatus,   F::Proxy,        F::ProxyAnswered, F::Gateway,
    F::GatewayAnswered, F::DefaultRoute, F::HostResolved, F::OtherName,     F::OtherNameResolved};
// port_open and port_closed_some use this list as it is; port_closed and port_not_probed add the
// route through with().
const std::vector<FigureName> kPortFigures = {F::Port, F::Probes, F::GameRefusedAttempts};
const std::vector<FigureName> kWifi = {F::Interface, F::SignalDbm, F::QualityPercent};
// Shared by the four findings of path loss. Hop and Address must stay in it, as
// hopAndAddressFilled reads both for path_loss_provider. path_loss_slight lists only the loss and
// does not use it.
const std::vector<FigureName> kPathLoss = {F::LossPercent, F::Hop, F::Address,
                                           F::Place,       F::By,  F::LossGrowsAtHop};

// A round trip risen over a hop's quiet seconds: where, from what to what, how long, how often.
const std::vector<FigureName> kRise = {F::Hop,    F::Address, F::QuietMs,  F::MeanMs,
                                       F::PeakMs, F::Seconds, F::Stretches};

// Takes the list by value, so the push changes a copy and the shared constant stays as it is for
// the other rows. The new figure comes last, and as the order counts in summary.json, it is also
// shown last.
std::vector<FigureName> with(std::vector<FigureName> figures, FigureName more) {
  figures.push_back(more);
  return figures;
}

}  // namespace

// The table is a local static: the first call builds it, C++ makes that safe across threads, and
// later calls return the same vector. That first call copies the figure lists above, so it must
// not come from another file's static initialiser, which may run before they are filled. Rows
// point at the advice constants, which live as long as the program. A new finding needs its row at
// the same place as its id in the enum; a case with nullptr means that no step is given.
const std::vector<CatalogueEntry>& catalogue() {
  // One row a line where it fits: id, key, severity (least, most), figures, advice, its cases, the
  // fill of its figures.
  // clang-format off
  static const std::vector<CatalogueEntry> rows = {
      // The server's details, and why they could not be fetched.
      {Id::DescriptorProxyLogin, "descriptor_proxy_login",
       kProblem, kProblem, kChecks, &kProxyLogin},
      {Id::DescriptorHttpError, "descriptor_http_error", kProblem, kProblem, kChecks,
       &kDetailsUnavailable},
      {Id::DescriptorProxyFailed, "descriptor_proxy_failed", kProblem, kProblem, kChecks,
       &kProxySetting},
      {Id::DescriptorOffline, "descriptor_offline",
       kProblem, kProblem, kChecks, &kConnectAndRestart},
      {Id::DescriptorDnsFailed, "descriptor_dns_failed", kProblem, kProblem, kChecks, &kOtherDns},
      {Id::DescriptorHostNotFound, "descriptor_host_not_found", kProblem, kProblem, kChecks,
       &kDetailsUnavailable},
      {Id::DescriptorHostRefused, "descriptor_host_refused", kProblem, kProblem, kChecks,
       &kProgramBlocked},
      {Id::DescriptorProxySilent, "descriptor_proxy_silent", kProblem, kProblem, kChecks,
       &kProxySetting},
      {Id::DescriptorTimedOut, "descriptor_timed_out",
       kProblem, kProblem, kChecks, &kPauseAndRetry},
      // After its cause, the failure gives no step of its own: the cause's is the one to take.
      {Id::DescriptorFailed, "descriptor_failed", kProblem, kProblem, {F::Url, F::Error}, &kOnline,
       {{AdviceCase::CauseNamed, nullptr}}},
      {Id::DescriptorPortInvalid, "descriptor_port_invalid", kProblem, kProblem,
       {F::PortAsWritten, F::Port, F::Host}, &kDetailsWrong},
      // The server's name and port.
      {Id::NameNotResolved, "name_not_resolved",
       kProblem, kProblem, {F::Host, F::Error}, &kOtherDns},
      {Id::NoIpv4Address, "no_ipv4_address",
       kNotice, kNotice, {F::Host, F::Addresses}, &kNameWrong},
      {Id::PortClosed, "port_closed",
       kProblem, kProblem, with(kPortFigures, F::Route), &kGameBlocked,
       {{AdviceCase::RouteLoops, &kProviderFixesRoute}}},
      {Id::PortClosedSome, "port_closed_some", kNotice, kNotice, kPortFigures, &kOtherAddress},
      {Id::PortNotProbed, "port_not_probed", kNotice, kNotice, with(kPortFigures, F::Route),
       &kSendToSupport},
      {Id::PortOpen, "port_open", kOk, kOk, kPortFigures, nullptr},
      // The local link.
      {Id::LinkWifi, "link_wifi", kNotice, kNotice, kWifi, &kUseCable},
      {Id::WifiSignalWeak, "wifi_signal_weak", kProblem, kProblem, kWifi, &kMoveCloser},
      {Id::LinkTunnel, "link_tunnel", kNotice, kNotice, {F::Interface}, &kVpnOff},
      {Id::LinkMtuSmall, "link_mtu_small", kNotice, kNotice, {F::Interface, F::Mtu},
       &kVpnOffUsuallyNothing},
      // The game port's handshakes during the window.
      {Id::HandshakeFailures, "handshake_failures", kNotice, kProblem,
       {F::Address, F::FailedPercent, F::Failed, F::Attempts}, &kHomeNetwork},
      {Id::HandshakeFirstPacketLost, "handshake_first_packet_lost", kNotice, kProblem,
       {F::Address, F::LostPercent, F::LostFirstPackets, F::Connections, F::SynResends,
        F::SynResendsEstimated},
       &kHomeNetwork},
      {Id::HandshakeSlow, "handshake_slow", kNotice, kNotice, {F::Address, F::MedianMs, F::P95Ms},
       &kHomeNetwork},
      // Ping and the watched path.
      {Id::PingLoss, "ping_loss", kNotice, kProblem, {F::LossPercent}, &kHomeNetwork},
      {Id::PingNoAnswer, "ping_no_answer", kNotice, kNotice, {F::LossPercent}, &kNothingToDo},
      {Id::PathLossOwnNetwork, "path_loss_own_network",
       kProblem, kProblem, kPathLoss, &kHomeNetwork},
      {Id::PathLossProvider, "path_loss_provider",
       kProblem, kProblem, kPathLoss, &kProviderLoss, {},
       hopAndAddressFilled},
      {Id::PathLossNearServer, "path_loss_near_server", kProblem, kProblem, kPathLoss,
       &kNothingOnYourSide},
      {Id::PathLossUnplaced, "path_loss_unplaced", kProblem, kProblem, kPathLoss, &kWhichNetwork},
      {Id::RoutingLoop, "routing_loop", kProblem, kProblem, {F::Hop, F::Addresses},
       &kProviderFixesRoute},
      {Id::PathLossSlight, "path_loss_slight", kNotice, kNotice, {F::LossPercent}, &kNothingUrgent},
      {Id::HighLatency, "high_latency", kProblem, kProblem, {F::MeanMs}, &kNearestServer},
      {Id::LatencySpikes, "latency_spikes", kNotice, kNotice, {F::WorstMs, F::TypicalMs},
       &kHomeNetwork},
      {Id::LatencyJump, "latency_jump", kNotice, kNotice, {F::Hop, F::Address, F::RiseMs},
       &kDelayFromHop, {}, hopFilled},
      {Id::MtuBlackHole, "mtu_black_hole", kProblem, kProblem, {F::LargestBytes, F::Outcome},
       &kLowerMtu, {}, largestFilled},
      {Id::MtuSmall, "mtu_small", kNotice, kNotice, {F::LargestBytes, F::Outcome, F::ReportedMtu},
       &kHangsWhileLoading},
      {Id::PathNotWatched, "path_not_watched", kNotice, kNotice, {F::Target, F::Error},
       &kSendToSupport},
      {Id::PathNoRoute, "path_no_route",
       kProblem, kProblem, {F::FromSecond, F::ToSecond, F::Probes},
       &kStayConnected},
      {Id::PathDark, "path_dark", kProblem, kProblem,
       {F::FromSecond, F::ToSecond, F::Seconds, F::Stretches, F::Hop, F::Address, F::Place},
       &kNoteTheCut,
       {{AdviceCase::CutAtProvider, &kProviderCut}, {AdviceCase::CutNearServer, &kNothingOnYourSide}}},
      {Id::PathNoAnswer, "path_no_answer", kNotice, kNotice,
       {F::Target, F::ProbesSent, F::WatchedSeconds}, &kIcmpBlocked},
      // The game's own connections in the captures.
      {Id::GamePortNotCaptured, "game_port_not_captured",
       kNotice, kNotice, {F::Port}, &kNothingToDo},
      {Id::CaptureSawNothing, "capture_saw_nothing", kNotice, kNotice, {F::Frames}, &kPlayTheGame},
      {Id::NoGameTraffic, "no_game_traffic", kNotice, kNotice, {F::Connections}, &kPlayTheGame},
      {Id::GameLossToServer, "game_loss_to_server", kNotice, kProblem,
       {F::LostPercent, F::ResentFrames, F::DataFrames, F::Connections}, &kPauseUploads},
      {Id::GameLossFromServer, "game_loss_from_server", kNotice, kProblem,
       {F::LostPercent, F::MissingFrames, F::DataFrames, F::Connections}, &kHomeNetwork},
      {Id::GameStalled, "game_stalled",
       kProblem, kProblem, {F::LongestStallS, F::SilentSide, F::Stalls, F::PathThen, F::Hop},
       &kServerFroze, {{AdviceCase::ClientSilent, &kComputerBusy},
                       {AdviceCase::AlongLoss, &kServerSilent}}},
      {Id::GameShortStalls, "game_short_stalls", kNotice, kNotice, {F::Stalls, F::LongestStallS},
       &kHomeNetwork},
      {Id::GameResetByServer, "game_reset_by_server",
       kProblem, kProblem, {F::Resets, F::Connections},
       &kTryLater},
      {Id::GameResetByClient, "game_reset_by_client", kNotice, kNotice, {F::Resets, F::Connections},
       &kClosedOrBlocked},
      // The timeline: what happened at the same time.
      {Id::OtherTrafficSlowsGame, "other_traffic_slows_game", kProblem, kProblem,
       {F::BusySeconds, F::QuietSeconds, F::BusyMbitPerS, F::MeasuredTo, F::BusyRttMs,
        F::QuietRttMs, F::RiseMs},
       &kPauseWhilePlaying},
      {Id::LineBusyOtherDevice, "line_busy_other_device", kNotice, kProblem, kRise,
       &kOtherDeviceFillsLine},
      {Id::ProviderCongestion, "provider_congestion", kNotice, kProblem, kRise, &kDelayFromHop, {},
       hopFilled},
      {Id::DataCentreCongestion, "data_centre_congestion", kNotice, kProblem, kRise,
       &kNothingOnYourSide},
      {Id::Jitter, "jitter", kNotice, kProblem,
       {F::JitterMs, F::Hop, F::Address, F::Place, F::MeasuredTo}, &kJitterFromHop,
       {{AdviceCase::JitterAtHome, &kHomeNetwork},
        {AdviceCase::JitterNearServer, &kNothingOnYourSide},
        {AdviceCase::JitterUnplaced, &kTestWhileLagging}},
       hopFilled},
      {Id::GameTroubleWithPathLoss, "game_trouble_with_path_loss", kNotice, kNotice,
       {F::Troubles, F::WithPathLoss, F::Hop}, &kFollowPathLoss},
      {Id::GameTroublePathClean, "game_trouble_path_clean", kNotice, kNotice,
       {F::Troubles, F::WithCleanPath}, &kPathWasClean},
      // The capture itself.
      {Id::CaptureNoNpcap, "capture_no_npcap", kProblem, kProblem, {F::Error}, &kInstallNpcap},
      {Id::CaptureNoPermission, "capture_no_permission", kProblem, kProblem, {F::Error},
       &kCaptureRights},
      {Id::CaptureFailed, "capture_failed", kProblem, kProblem, {F::Error}, &kCaptureFailed,
       {{AdviceCase::NoInterface, &kCaptureNoInterface}}},
      {Id::InterfaceLost, "interface_lost", kNotice, kProblem,
       {F::Interface, F::Change, F::Second, F::Time}, &kLinkDropped},
      {Id::CaptureIncomplete, "capture_incomplete", kProblem, kProblem,
       {F::Interface, F::Cause, F::FramesNotWritten, F::Error}, &kSendToSupport,
       {{AdviceCase::DiskFull, &kFreeSpace}}},
      {Id::CaptureFramesLost, "capture_frames_lost", kNotice, kNotice, {F::FramesLost},
       &kCloseOtherPrograms},
      // The environment report.
      {Id::ToolMissing, "tool_missing", kNotice, kNotice, {F::Tool, F::Outcome}, &kSendToSupport},
      {Id::ToolFailed, "tool_failed", kNotice, kNotice, {F::Tool, F::Outcome, F::Error},
       &kSendToSupport},
      {Id::PublicAddressUnknown, "public_address_unknown", kNotice, kNotice, {F::Error},
       &kNothingToDo},
      // Without any problem.
      {Id::NoProblem, "no_problem", kOk, kOk, {}, &kTestWhileLagging},
  };
  // clang-format on
  return rows;
}

// Uses the id's number as the index, with no search and no bounds check: PortClosed is the 14th
// id, so its value is 13 and it picks the 14th row. A row out of order would silently give another
// finding's key and advice, and a missing one would shift all that follow and make the last id
// read past the end.
const CatalogueEntry& entry(FindingId id) { return catalogue()[static_cast<size_t>(id)]; }

// Reads the key from the row, so a finding's name is written once and needs no switch like the one
// for figures. It builds the table if nothing has done so yet.
const char* key(FindingId id) { return entry(id).key; }

}  // namespace vopa::findings
