// The home's entries for real mail servers: a server's IMAP URL and CA file, a
// mailbox's IMAP login and password command, and opening their stores.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <chrono>
#include <cstring>

#include "mapi/Home.h"
#include "mapi/MapiError.h"
#include "mapi/imap/ImapStore.h"
#include "win/Text.h"

// Keeps the IMAP settings of servers and mailboxes in two SQL tables beside the home's directory,
// and turns them into open stores. The setters check their input before writing a row, and the
// getters answer nullopt where no row exists. OpenServerStore joins a server row and a login row
// into one account, adds the stamp key and hands it to StoreFile::OpenWith with a callback that
// finds the password and opens the connection. The methods that touch the tables create them
// first, directly or through another method, so call order on an open home does not matter.
extern char** environ;

namespace mapi {
namespace {

const std::wstring kOp = L"Home";
constexpr wchar_t kArgSeparator = L'\x1F';  // between the words of a stored command
// One budget for the whole wait for the first line, not for each read.
constexpr int kPasswordCommandSeconds = 60;

// {"pass", "show", "mail"} becomes one string with two separators. No words and one empty word
// both give the empty string, which is why SetMailboxImap refuses an empty program name.
std::wstring JoinArgs(const std::vector<std::wstring>& args) {
  std::wstring out;
  for (size_t i = 0; i < args.size(); ++i) out += (i ? std::wstring(1, kArgSeparator) : L"") + args[i];
  return out;
}

// Reverses JoinArgs. Empty text gives no words, so a mailbox without a command reads back as an
// empty vector. Empty words after the first survive: "a", separator, nothing gives {"a", ""}.
std::vector<std::wstring> SplitArgs(const std::wstring& text) {
  std::vector<std::wstring> out;
  if (text.empty()) return out;
  size_t at = 0;
  for (;;) {
    size_t next = text.find(kArgSeparator, at);
    out.push_back(text.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at));
    if (next == std::wstring::npos) break;
    at = next + 1;
  }
  return out;
}

// Runs the password command without a shell and answers the first line it prints.
// A command that goes on running once it printed its line (an agent, a prompt that
// waits) is ended then. The error names the program and how it ended, never what
// it printed.
bool RunPasswordCommand(const std::vector<std::wstring>& command, std::string& password, std::wstring& error) {
  // The command must have at least one word, since args[0] and command[0] are read unchecked. The
  // strings are all in place before their pointers are taken: a later push_back could move them
  // and leave args dangling.
  std::vector<std::string> argv;
  for (const auto& a : command) argv.push_back(win::ToUtf8(a));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps both pipe ends out of the started program. The copy that dup2 makes as its
  // standard output does not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = L"the password command cannot be started: " + win::FromUtf8(std::strerror(errno));
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The program is looked up in PATH. The call returns its error number rather than setting errno,
  // so rc goes to strerror below.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write end is closed next, because read would otherwise never see the end of the
  // output while this process held it.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  const std::wstring name = L"\"" + command[0] + L"\"";
  if (rc != 0) {
    ::close(out[0]);
    error = L"the password command " + name + L" cannot be started: " + win::FromUtf8(std::strerror(rc));
    return false;
  }
  std::string text;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kPasswordCommandSeconds);
  bool timedOut = false, gotLine = false;
  // Ends with a full line, the end of the output, a read error or the deadline. Output that ends
  // without a newline still counts as the line.
  while (!gotLine) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    // The remaining time is tested first because poll takes a negative timeout as "wait forever".
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) {
      timedOut = true;
      break;
    }
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    // Caps what is kept: at most 65535 + 4096 bytes. Further output is still read, so the command
    // does not block on a full pipe, but it is dropped.
    if (text.size() < 65536) text.append(buf, size_t(n));
    gotLine = text.find('\n') != std::string::npos;
  }
  ::close(out[0]);
  // A command that already ended keeps its own status: one that failed after its line still failed.
  if (timedOut || gotLine) ::kill(pid, SIGKILL);
  int status = 0;
  // Collects the child so it does not stay a zombie, and retries when a signal interrupts the
  // wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a full line, an end by SIGKILL is taken as the kill above and counts as success. After a
  // timeout the status is left alone, as that case fails anyway.
  if (gotLine && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) status = 0;
  if (timedOut) {
    error = L"the password command " + name + L" gave no answer within " + std::to_wstring(kPasswordCommandSeconds) +
            L" seconds";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = L"the password command " + name + L" failed" +
            (WIFEXITED(status) ? L" (exit status " + std::to_wstring(WEXITSTATUS(status)) + L")" : L"");
    return false;
  }
  // "secret\r\n" gives "secret". With no newline, end is npos and substr takes the whole text.
  size_t end = text.find('\n');
  password = text.substr(0, end);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // Overwrites the buffer before it is freed; the caller's copy in password remains.
  std::fill(text.begin(), text.end(), '\0');
  if (password.empty()) {
    error = L"the password command " + name + L" printed no password";
    return false;
  }
  return true;
}

bool ParseUrl(const std::wstring& url, imap::Endpoint& endpoint, bool insecure, std::wstring& why) {
  std::string u = win::ToUtf8(url);
  std::string rest;
  if (u.rfind("imaps://", 0) == 0) {
    endpoint.security = imap::Security::Tls;
    endpoint.port = 993;
    rest = u.substr(8);
  } else if (u.rfind("imap://", 0) == 0) {
    endpoint.security = insecure ? imap::Security::Plain : imap::Security::StartTls;
    endpoint.port = 143;
    rest = u.substr(7);
  } else {
    why = L"a server URL starts with imaps:// or imap://";
    return false;
  }
  // One trailing slash is accepted; any other slash, a user name, a query or a fragment is
  // refused.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find_first_of("/@?#") != std::string::npos) {
    why = L"a server URL names only the host and its port";
    return false;
  }
  size_t bracket = rest.rfind(']');
  size_t colon = rest.rfind(':');
  bool v6 = rest.front() == '[';
  // A colon starts a port only outside the brackets of an IPv6 address. In "[::1]:1993" the last
  // colon is at 5, after the bracket at 4, so the port is 1993; in "[::1]" it is at 2, so the
  // default port stays.
  if (colon != std::string::npos && (!v6 || (bracket != std::string::npos && colon > bracket))) {
    std::string port = rest.substr(colon + 1);
    // The length and digit tests come before stoi, which would throw on text without a number or
    // on one too large for an int.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) == 0 || std::stoi(port) > 65535) {
      why = L"the port of the server URL is not a number from 1 to 65535";
      return false;
    }
    endpoint.port = std::stoi(port);
    rest = rest.substr(0, colon);
  }
  // The host is stored without brackets: "[::1]" becomes "::1".
  if (rest.size() > 2 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
  endpoint.host = rest;
  return true;
}

}  // namespace

// Safe to repeat, as existing tables stay as they are. The primary keys allow one row per server
// and one per mailbox, which the INSERT OR REPLACE statements rely on.
void Home::EnsureServerTables() {
  db_.Exec("CREATE TABLE IF NOT EXISTS imap_servers(server_id INTEGER PRIMARY KEY, url TEXT NOT NULL,"
           " ca_file TEXT NOT NULL DEFAULT '', insecure INTEGER NOT NULL DEFAULT 0);"
           "CREATE TABLE IF NOT EXISTS imap_logins(mailbox_id INTEGER PRIMARY KEY, login TEXT NOT NULL,"
           " password_command TEXT NOT NULL DEFAULT '', archive_login TEXT NOT NULL DEFAULT '');",
           kOp);
}

namespace {

// Throws before anything is written. The parsed endpoint is thrown away: only the URL text is
// stored, and OpenServerStore parses it again.
void CheckServerImap(const std::wstring& url, const std::wstring& caFile, bool insecure) {
  const std::wstring op = L"Home.AddServer";
  imap::Endpoint endpoint;
  std::wstring why;
  if (!ParseUrl(url, endpoint, insecure, why)) throw MapiError(op, MAPI_E_INVALID_PARAMETER, why);
  if (!caFile.empty() && caFile[0] != L'/')
    throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"the CA file is given by its full path");
}

}  // namespace

void Home::AddImapServer(const std::wstring& name, const std::wstring& url, const std::wstring& caFile,
                         bool insecure) {
  CheckServerImap(url, caFile, insecure);
  EnsureServerTables();
  // Holds both writes together: if either call throws, Commit is not reached, so no server is left
  // without its IMAP row.
  SqliteTransaction tx(db_, L"Home.AddServer");
  AddServer(name);
  SetServerImap(name, url, caFile, insecure);
  tx.Commit();
}

// Returns the key as raw bytes; the settings table holds it as lower-case hex, 64 digits for the
// 32 bytes made here.
std::string Home::StampKey() {
  EnsureServerTables();
  auto stored = [&] {
    SqliteStatement get(db_, "SELECT value FROM settings WHERE key = 'imap_stamp_key'", kOp);
    return get.Step() ? win::ToUtf8(get.Text(0)) : std::string();
  };
  std::string text = stored();
  if (text.empty()) {
    unsigned char fresh[32];
    if (RAND_bytes(fresh, sizeof fresh) != 1)
      throw MapiError(kOp, MAPI_E_CALL_FAILED, L"no random key can be made for the stamps of server messages");
    // The high half of each byte goes first: 0xAF is written "af" and read back as 10 * 16 + 15 =
    // 175.
    static const char digits[] = "0123456789abcdef";
    std::wstring hex;
    for (unsigned char c : fresh) hex += wchar_t(digits[c >> 4]), hex += wchar_t(digits[c & 15]);
    // The first process to get here makes it; every other one, in any process, reads that one.
    SqliteStatement put(db_, "INSERT OR IGNORE INTO settings(key, value) VALUES('imap_stamp_key', ?1)", kOp);
    put.Bind(1, hex).Step();
    // Read again rather than using hex, because the insert is ignored when another process stored
    // its key first.
    text = stored();
  }
  std::string key;
  auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    key += char(hi * 16 + lo);
  }
  // The loop stops at the first bad digit, so a damaged key comes out short. Comparing lengths
  // also catches an odd digit at the end: 65 digits give 32 bytes, and 64 is not 65.
  if (key.size() < 32 || key.size() * 2 != text.size())
    throw MapiError(kOp, MAPI_E_CALL_FAILED, L"the home's key for the stamps of server messages is damaged");
  return key;
}

// Calling it again for the same server replaces the whole row, CA file and insecure flag included.
void Home::SetServerImap(const std::wstring& server, const std::wstring& url, const std::wstring& caFile,
                         bool insecure) {
  CheckServerImap(url, caFile, insecure);
  EnsureServerTables();
  int64_t id = ServerId(server);
  SqliteStatement st(db_, "INSERT OR REPLACE INTO imap_servers(server_id, url, ca_file, insecure) VALUES(?1, ?2, ?3, ?4)",
                     kOp);
  st.Bind(1, id).Bind(2, url).Bind(3, caFile).Bind(4, int64_t(insecure)).Step();
}

// nullopt means the server has no IMAP row; SetMailboxImap and OpenServerStore take that as "not a
// mail server".
std::optional<ImapServerRecord> Home::ServerImap(const std::wstring& server) {
  EnsureServerTables();
  SqliteStatement st(db_,
                     "SELECT i.url, i.ca_file, i.insecure FROM imap_servers i JOIN servers s ON s.id = i.server_id"
                     " WHERE s.name = ?1",
                     kOp);
  st.Bind(1, server);
  if (!st.Step()) return std::nullopt;
  return ImapServerRecord{st.Text(0), st.Text(1), st.Int(2) != 0};
}

void Home::SetMailboxImap(const std::wstring& smtp, const ImapLoginRecord& login) {
  const std::wstring op = L"Home.AddMailbox";
  if (win::Trim(login.login).empty()) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"an IMAP login needs a name");
  auto mailbox = FindMailboxBySmtp(smtp);
  if (!mailbox) throw MapiError(op, MAPI_E_NOT_FOUND, L"no mailbox \"" + smtp + L"\"");
  // This call also creates the tables, so the insert below can count on imap_logins.
  if (!ServerImap(mailbox->server))
    throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"the server \"" + mailbox->server + L"\" is not a mail server (no --imap URL)");
  // An empty command is allowed: such a mailbox can then be opened only with a password given by
  // the caller.
  if (!login.passwordCommand.empty() && login.passwordCommand[0].empty())
    throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"the password command needs a program");
  SqliteStatement st(db_,
                     "INSERT OR REPLACE INTO imap_logins(mailbox_id, login, password_command, archive_login)"
                     " VALUES(?1, ?2, ?3, ?4)",
                     kOp);
  st.Bind(1, mailbox->id).Bind(2, login.login).Bind(3, JoinArgs(login.passwordCommand)).Bind(4, login.archiveLogin)
      .Step();
}

std::optional<ImapLoginRecord> Home::MailboxImap(const MailboxRecord& mailbox) {
  EnsureServerTables();
  SqliteStatement st(db_, "SELECT login, password_command, archive_login FROM imap_logins WHERE mailbox_id = ?1", kOp);
  st.Bind(1, mailbox.id);
  if (!st.Step()) return std::nullopt;
  return ImapLoginRecord{st.Text(0), SplitArgs(st.Text(1)), st.Text(2)};
}

// Mailbox 7 gives "imap:mailbox-7" or "imap:archive-7". OpenServerStore adds the host and port to
// the key it is given.
std::wstring Home::ServerStoreKey(const MailboxRecord& mailbox, bool archive) {
  return std::wstring(archive ? L"imap:archive-" : L"imap:mailbox-") + std::to_wstring(mailbox.id);
}

std::shared_ptr<StoreFile> Home::OpenSharedStore(const MailboxRecord& target, const MailboxRecord& as,
                                                 const std::wstring* password) {
  // The target's login serves only as its name in the other-users namespace. The connection uses
  // the login and password of `as`.
  auto login = MailboxImap(target);
  if (!login)
    throw MapiError(L"Stores.GetSharedMailbox", MAPI_E_NOT_FOUND,
                    L"the mailbox \"" + target.smtp + L"\" names no IMAP login in the home");
  // Both ids are in the key, so one target opened by two users gives two stores, each with its own
  // user's rights.
  return OpenServerStore(as, kAreaOtherUser, password,
                         L"imap:shared-" + std::to_wstring(target.id) + L"-as-" + std::to_wstring(as.id),
                         win::ToUtf8(login->login));
}

std::shared_ptr<StoreFile> Home::OpenServerStore(const MailboxRecord& mailbox, int area, const std::wstring* password,
                                                 const std::wstring& key, const std::string& otherUser) {
  const std::wstring op = L"Session.Logon";
  auto server = ServerImap(mailbox.server);
  auto login = MailboxImap(mailbox);
  if (!server) throw MapiError(op, MAPI_E_NOT_FOUND, L"the server \"" + mailbox.server + L"\" is not a mail server");
  if (!login)
    throw MapiError(op, MAPI_E_LOGON_FAILED, L"the mailbox \"" + mailbox.smtp + L"\" names no IMAP login in the home");
  imap::Account account;
  std::wstring why;
  if (!ParseUrl(server->url, account.endpoint, server->insecure, why)) throw MapiError(op, MAPI_E_INVALID_PARAMETER, why);
  account.endpoint.caFile = win::ToUtf8(server->caFile);
  account.login = win::ToUtf8(login->login);
  // Converted by number, so the kArea constants and imap::Area must keep matching values.
  account.area = imap::Area(area);
  account.otherUser = otherUser;
  account.stampKey = StampKey();
  // Only the login and the area change: the password, or the mailbox's password command, is the
  // same as for the mailbox itself.
  if (area == kAreaArchive && !login->archiveLogin.empty()) {
    // An archive that is an account of its own: its whole personal namespace.
    account.login = win::ToUtf8(login->archiveLogin);
    account.area = imap::Area::Mailbox;
  }
  // Chosen by the area asked for, not account.area, so an archive with its own login still shows
  // the archive's name.
  account.displayName = area == kAreaPublic      ? L"Public Folders - " + mailbox.server
                        : area == kAreaArchive   ? mailbox.archiveName
                        : area == kAreaOtherUser ? L"Mailbox - " + win::FromUtf8(otherUser)
                                                 : mailbox.displayName;
  // With the host and port in the key, a server whose URL was changed to another host or port does
  // not share a key with a store opened at the old one.
  std::wstring fullKey = key + L"@" + win::FromUtf8(account.endpoint.host) + L":" +
                         std::to_wstring(account.endpoint.port);
  // The password is sought only when OpenWith runs this callback. It captures locals by reference,
  // so it must run before this method returns.
  return StoreFile::OpenWith(fullKey, [&]() -> std::unique_ptr<StoreBackend> {
    if (password) {
      account.password = win::ToUtf8(*password);
    } else {
      if (login->passwordCommand.empty())
        throw MapiError(op, MAPI_E_LOGON_FAILED,
                        L"the mailbox \"" + mailbox.smtp + L"\" has no password command in the home, and no password was given");
      std::wstring error;
      if (!RunPasswordCommand(login->passwordCommand, account.password, error))
        throw MapiError(op, MAPI_E_LOGON_FAILED, error);
    }
    // Moves the account out, password included, so the callback can serve only one call.
    return imap::ImapStore::Open(std::move(account));
  });
}

}  // namespace mapi
