#include <algorithm>

#include "platform/files.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace {
Error winError(std::string_view op, std::string_view path, DWORD code) {
  return std::string(op) + " " + std::string(path) + ": " + windowsErrorText(code);
}
HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

Error File::write(std::string_view bytes, size_t* written) {
  size_t done = 0;
  if (written) *written = 0;
  if (!isOpen()) return "write: file not open";
  while (done < bytes.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(asHandle(handle_), bytes.data() + done, want, &n, nullptr))
      return "write: " + windowsErrorText(GetLastError());
    if (n == 0) return "write: short write";
    done += n;
    if (written) *written = done;
  }
  return {};
}

Error File::read(char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (!isOpen()) return "read: file not open";
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
  if (!ReadFile(asHandle(handle_), buffer, want, &n, nullptr))
    return "read: " + windowsErrorText(GetLastError());
  *got = n;
  return {};
}

Error File::cutTo(int64_t size) {
  if (!isOpen()) return "truncate: file not open";
  LARGE_INTEGER at;
  at.QuadPart = size;
  if (!SetFilePointerEx(asHandle(handle_), at, nullptr, FILE_BEGIN))
    return "seek: " + windowsErrorText(GetLastError());
  if (!SetEndOfFile(asHandle(handle_))) return "truncate: " + windowsErrorText(GetLastError());
  return {};
}

void File::close() {
  if (isOpen()) CloseHandle(asHandle(std::exchange(handle_, kNone)));
}

Opened openForWriting(const std::string& path, OpenMode mode, int /*permissions*/) {
  DWORD access = mode == OpenMode::Append ? FILE_APPEND_DATA | SYNCHRONIZE
                                          : GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = mode == OpenMode::Append     ? OPEN_ALWAYS
                      : mode == OpenMode::Truncate ? CREATE_ALWAYS
                                                   : CREATE_NEW;
  HANDLE h = CreateFileW(toWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {File(), winError("open", path, GetLastError())};
  return {File(reinterpret_cast<intptr_t>(h)), {}};
}

FileLock lockFile(const std::string& path) {
  HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {File(), false, winError("open", path, GetLastError())};
  File file(reinterpret_cast<intptr_t>(h));
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD err = GetLastError();
    return {File(), err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING,
            winError("lock", path, err)};
  }
  return {std::move(file), false, {}};
}

Opened openForReading(const std::string& path) {
  HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {File(), winError("open", path, GetLastError())};
  return {File(reinterpret_cast<intptr_t>(h)), {}};
}

std::string desktopFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path))) folder = toUtf8(path);
  CoTaskMemFree(path);  // also when the call failed, as its documentation asks
  return folder;
}

std::string tempFolder() {
  // GetTempPath2W gives SYSTEM processes their own folder; older systems (and Wine 8) lack it.
  using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto fn = reinterpret_cast<TempPathFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  if (!fn) fn = GetTempPathW;
  wchar_t buf[MAX_PATH + 2];
  DWORD n = fn(MAX_PATH + 1, buf);
  std::wstring path(buf, n <= MAX_PATH + 1 ? n : 0);
  bool driveRoot = path.size() == 3 && path[1] == L':';
  while (!driveRoot && path.size() > 1 && (path.back() == L'\\' || path.back() == L'/'))
    path.pop_back();
  return toUtf8(path);
}

void anchorTempFolder() {
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    wchar_t value[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) continue;
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    bool driveAbsolute = n >= 3 && value[1] == L':' && separator(value[2]);
    bool unc = n >= 2 && separator(value[0]) && separator(value[1]);
    if (driveAbsolute || unc) continue;
    wchar_t full[MAX_PATH + 1];
    DWORD m = GetFullPathNameW(value, MAX_PATH + 1, full, nullptr);
    if (m > 0 && m <= MAX_PATH) SetEnvironmentVariableW(name, full);
  }
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out + std::string(name);
}

Error createFolders(const std::string& path, int /*permissions*/) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '\\' && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (part.size() == 2 && part[1] == ':') continue;  // a drive letter alone
    if (!CreateDirectoryW(toWide(part).c_str(), nullptr)) {
      DWORD err = GetLastError();
      if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) return winError("mkdir", part, err);
    }
  }
  DWORD attrs = GetFileAttributesW(toWide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return winError("mkdir", path, GetLastError());
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return "mkdir " + path + ": not a directory";
  return {};
}

Error enterFolder(const std::string& path) {
  if (!SetCurrentDirectoryW(toWide(path).c_str())) return winError("chdir", path, GetLastError());
  return {};
}

Error removePath(const std::string& path) {
  std::wstring wide = toWide(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return winError("remove", path, GetLastError());
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(wide.c_str())) return winError("remove", path, GetLastError());
    return {};
  }
  // DeleteFileW refuses a read-only file; clear the attribute first.
  if (attrs & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(wide.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileW(wide.c_str())) return winError("remove", path, GetLastError());
  return {};
}

namespace {
HANDLE openShared(const std::string& path) {
  return CreateFileW(toWide(path).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

Opened openOwnForReading(const std::string& path) {
  HANDLE h = openShared(path);
  if (h == INVALID_HANDLE_VALUE) return {File(), winError("open", path, GetLastError())};
  return {File(reinterpret_cast<intptr_t>(h)), {}};
}

std::pair<std::string, Error> readWholeFile(const std::string& path) {
  HANDLE h = openShared(path);
  if (h == INVALID_HANDLE_VALUE) return {{}, winError("open", path, GetLastError())};
  std::string content;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return {content, winError("read", path, err)};
    }
    if (n == 0) break;
    content.append(buf, n);
  }
  CloseHandle(h);
  return {content, {}};
}

std::pair<std::vector<FolderEntry>, Error> listFolder(const std::string& path) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(toWide(joinPath(path, "*")).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return {{}, winError("open", path, GetLastError())};
  std::vector<FolderEntry> entries;
  do {
    std::string name = toUtf8(data.cFileName);
    if (name == "." || name == "..") continue;
    entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(h, &data));
  FindClose(h);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return {entries, {}};
}

std::pair<int64_t, Error> fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data))
    return {0, winError("stat", path, GetLastError())};
  return {(static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, {}};
}

Error renameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return "rename " + from + " " + to + ": " + windowsErrorText(GetLastError());
  return {};
}

}  // namespace vopa::platform
