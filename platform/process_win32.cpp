#include <atomic>
#include <cwctype>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace {

// An environment variable's value; `present` tells an empty value from a missing variable.
struct EnvValue {
  bool present = false;
  std::wstring value;
};

EnvValue environmentValue(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {GetLastError() != ERROR_ENVVAR_NOT_FOUND, {}};
  std::wstring value(size, L'\0');
  DWORD n = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(n < size ? n : 0);
  return {true, value};
}

std::wstring lowered(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::vector<std::wstring> pathExtensions() {
  std::vector<std::wstring> exts;
  std::wstring list = environmentValue(L"PATHEXT").value;
  size_t from = 0;
  while (from <= list.size()) {
    size_t semi = list.find(L';', from);
    if (semi == std::wstring::npos) semi = list.size();
    std::wstring ext = lowered(list.substr(from, semi - from));
    from = semi + 1;
    if (ext.empty()) continue;
    if (ext[0] != L'.') ext.insert(ext.begin(), L'.');
    exts.push_back(ext);
  }
  if (exts.empty()) exts = {L".com", L".exe", L".bat", L".cmd"};
  return exts;
}

// PATH entries in order; a quoted entry may hold a semicolon, and the quotes are not part of it.
std::vector<std::wstring> pathEntries() {
  std::vector<std::wstring> entries(1);
  bool quoted = false;
  for (wchar_t c : environmentValue(L"PATH").value) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

bool isAbsolute(const std::wstring& p) {
  if (p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/'))
    return true;
  return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The program `name` in `folder`: the name as given when it has an extension already, then the
// name with each extension in turn.
std::wstring findIn(const std::wstring& folder, const std::wstring& name,
                    const std::vector<std::wstring>& exts) {
  std::wstring base = folder.empty() ? name : toWide(joinPath(toUtf8(folder), toUtf8(name)));
  if (name.find(L'.') != std::wstring::npos && isFile(base)) return base;
  for (const auto& ext : exts) {
    if (isFile(base + ext)) return base + ext;
  }
  return {};
}

bool sameFile(const std::wstring& a, const std::wstring& b) {
  auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

std::pair<std::string, Error> findProgram(const std::string& name) {
  std::vector<std::wstring> exts = pathExtensions();
  std::wstring wide = toWide(name);
  if (name.find_first_of("\\/:") != std::string::npos) {
    std::wstring hit = findIn(L"", wide, exts);
    if (hit.empty()) return {{}, detail::programNotFoundError(name, "%PATH%")};
    return {toUtf8(hit), {}};
  }

  // cmd.exe looks in the current folder before PATH. Running what it finds there would let
  // whoever can write to the current folder choose the program, so such a hit is refused unless
  // PATH leads to the very same file.
  std::wstring currentHit;
  if (!environmentValue(L"NoDefaultCurrentDirectoryInExePath").present)
    currentHit = findIn(L".", wide, exts);

  for (const auto& folder : pathEntries()) {
    if (folder.empty()) continue;
    std::wstring hit = findIn(folder, wide, exts);
    if (hit.empty()) continue;
    if (!currentHit.empty() && !sameFile(currentHit, hit))
      return {{}, detail::relativeProgramError(name)};
    if (!isAbsolute(folder)) return {{}, detail::relativeProgramError(name)};
    return {toUtf8(hit), {}};
  }
  if (!currentHit.empty()) return {{}, detail::relativeProgramError(name)};
  return {{}, detail::programNotFoundError(name, "%PATH%")};
}

namespace {

// Closes a handle on every way out.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

bool isBatchFile(const std::string& path) {
  std::string lower;
  for (char c : path) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return endsWith(lower, ".bat") || endsWith(lower, ".cmd");
}

std::string startError(const std::string& path, DWORD code) {
  return "start " + path + ": " + windowsErrorText(code);
}

}  // namespace

ProgramResult runProgram(const Command& command, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto [path, lookupError] = findProgram(command.program);
  if (!lookupError.empty())
    return ProgramResult::notRun(lookupError, detail::lookupEnd(command.program, lookupError));

  // A batch file is run by cmd.exe, which reads its command line by rules of its own (variable
  // expansion, redirection, command chaining) that no quoting for the C runtime can protect
  // against, so an argument cmd.exe could read as more than text is refused.
  if (isBatchFile(path)) {
    for (const auto& arg : command.args) {
      if (arg.find_first_of("\"%^&|<>()!\r\n") != std::string::npos)
        return ProgramResult::notRun("exec: \"" + command.program + "\": the argument " + arg +
                                         " cannot be passed safely to a batch file",
                                     ProgramEnd::kRefused);
    }
  }
  std::wstring commandLine = toWide(quoteWindowsArgument(path));
  for (const auto& arg : command.args) commandLine += L" " + toWide(quoteWindowsArgument(arg));

  // The child writes into a pipe whose reading end is overlapped, so that reading can wait with a
  // time limit. Both handles the child gets are inheritable, but the handle list below makes sure
  // that only this child receives them, even while other threads start children of their own.
  static std::atomic<unsigned> pipeCount{0};
  std::wstring pipeName = L"\\\\.\\pipe\\vopa-network-test-" +
                          std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(pipeCount++);
  Handle readEnd(CreateNamedPipeW(
      pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!readEnd.h) return ProgramResult::notRun("pipe: " + windowsErrorText(GetLastError()));
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle writeEnd(CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!writeEnd.h) return ProgramResult::notRun("pipe: " + windowsErrorText(GetLastError()));
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul.h) return ProgramResult::notRun("open NUL: " + windowsErrorText(GetLastError()));

  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listBuffer(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize))
    return ProgramResult::notRun(startError(path, GetLastError()));
  HANDLE inherited[2] = {nul.h, writeEnd.h};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    DWORD err = GetLastError();
    DeleteProcThreadAttributeList(list);
    return ProgramResult::notRun(startError(path, err));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.h;
  startup.StartupInfo.hStdOutput = writeEnd.h;
  startup.StartupInfo.hStdError = writeEnd.h;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  // EXTENDED_STARTUPINFO_PRESENT only says that the handle list is there: the child has the
  // program's console and process group, as a command typed at the prompt would.
  BOOL started =
      CreateProcessW(toWide(path).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info);
  DWORD startCode = GetLastError();
  DeleteProcThreadAttributeList(list);
  writeEnd.reset();
  nul.reset();
  if (!started) return ProgramResult::notRun(startError(path, startCode));
  Handle process(info.hProcess);
  CloseHandle(info.hThread);

  auto millisecondsLeft = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? DWORD{0}
                             : static_cast<DWORD>(std::min<long long>(left.count(), 0x7fffffff));
  };

  ProgramResult result;
  bool killed = false;
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  char buffer[16384];
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.h;
    ResetEvent(event.h);
    DWORD n = 0;
    if (!ReadFile(readEnd.h, buffer, sizeof buffer, nullptr, &overlapped)) {
      DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) break;  // ERROR_BROKEN_PIPE: every writer has gone
      if (WaitForSingleObject(event.h, millisecondsLeft()) != WAIT_OBJECT_0) {
        CancelIo(readEnd.h);
        GetOverlappedResult(readEnd.h, &overlapped, &n, TRUE);
        killed = true;
        break;
      }
    }
    if (!GetOverlappedResult(readEnd.h, &overlapped, &n, FALSE)) break;
    result.output.append(buffer, n);
  }

  if (!killed && WaitForSingleObject(process.h, millisecondsLeft()) != WAIT_OBJECT_0) killed = true;
  if (killed) {
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 10000);
    result.error = detail::killedAfterError(limit);
    result.end = ProgramEnd::kKilled;
    return result;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) {
    result.error = "wait: " + windowsErrorText(GetLastError());
    result.end = ProgramEnd::kFailed;
    return result;
  }
  result.end = ProgramEnd::kExited;
  result.exitStatus = code;
  if (code != 0) result.error = exitStatusText(code);
  return result;
}

}  // namespace vopa::platform
