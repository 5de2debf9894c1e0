/*
 * Runs a throwaway Dovecot as a child process. Start builds a folder with certificates, users and
 * configuration, picks two loopback ports and hands over to Launch, which spawns the server and
 * waits until both ports answer. A pid_ above zero stands for a child not yet reaped, and the
 * methods that signal the server test it first. Crash keeps the folder, so that Resume can launch
 * again from the same configuration, while Stop deletes it. FillMailbox and Doveadm work on what
 * Start left in the folder.
 */
#include "mapi/testserver/DovecotServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace mapi::testserver {
namespace {

constexpr const char* kDovecot = "/usr/sbin/dovecot";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Drains the child's output to its end, then reaps the child; its standard error is discarded. The
// first word of argv must be a path, because posix_spawn does not search PATH.
std::string RunProgram(const std::vector<std::string>& argv, int* status, const std::string& input) {
  int out[2], in[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the copies made by dup2 on
  // 0 and 1 stay open. A child that inherited in[1] would hold its own input open and never reach
  // the end of it.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    if (!input.empty()) [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    char buf[65536];
    // read reports the end only when no writer is left, so the parent's own copy of out[1] is
    // closed before this loop.
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  } else {
    ::close(in[1]);
    if (status) *status = -1;
  }
  ::close(out[0]);
  return text;
}

// Binds to port 0, so that the kernel picks a free port, and reads the choice back with
// getsockname. The socket is closed again, so the port is not reserved for the caller. Answers 0
// on failure.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

DovecotServer::~DovecotServer() { Stop(); }

bool DovecotServer::Installed() { return ::access(kDovecot, X_OK) == 0; }

bool DovecotServer::Start(const DovecotOptions& options, std::string& why) {
  if (::access(kDovecot, X_OK) != 0) {
    why = "Dovecot is not installed (" + std::string(kDovecot) + "); scripts/setup installs dovecot-imapd";
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (!options.parent.empty() ? options.parent : std::string(tmp && *tmp ? tmp : "/tmp")) +
                        "/pelmark-dovecot-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    why = "no temporary folder for the server";
    return false;
  }
  // Stored before the later steps that can fail, so that Stop or the destructor still deletes a
  // half-built folder. mkdtemp creates it with mode 0700; the wider mode lets the mail uid chosen
  // below pass through it under root.
  folder_ = pattern;
  ::chmod(folder_.c_str(), 0755);
  const std::string d = folder_;
  // Dovecot refuses uid 0 for mail: under root the mail belongs to nobody.
  uid_t uid = ::getuid() == 0 ? 65534 : ::getuid();
  gid_t gid = ::getuid() == 0 ? 65534 : ::getgid();
  for (const char* sub : {"/run", "/mail", "/public"}) ::mkdir((d + sub).c_str(), 0755);
  WriteFile(d + "/public/dovecot-acl", "anyone lrwstipekxa\n");
  if (::getuid() == 0) {
    [[maybe_unused]] int a = ::chown((d + "/mail").c_str(), uid, gid);
    [[maybe_unused]] int b = ::chown((d + "/public").c_str(), uid, gid);
    [[maybe_unused]] int c = ::chown((d + "/public/dovecot-acl").c_str(), uid, gid);
  }
  // A CA, the server's certificate for localhost and 127.0.0.1 signed by it, and a CA that signed nothing;
  // elliptic-curve keys, made in milliseconds where RSA keys take most of a second each.
  int st = 0;
  // Runs one openssl command and tells whether it exited with 0. The chain below stops at the
  // first failure, and its last command needs the CA and the request made by earlier ones.
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    RunProgram(args, &st);
    return st == 0;
  };
  WriteFile(d + "/ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
                "-days", "2", "-subj", "/CN=Pelmark Test CA"}) ||
      !openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/other.key", "-out",
                d + "/other.pem", "-days", "2", "-subj", "/CN=Other CA"}) ||
      !openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr",
                "-subj", "/CN=localhost"}) ||
      !openssl({"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext.cnf"})) {
    why = "openssl could not make the test certificates";
    return false;
  }
  caFile_ = d + "/ca.pem";
  otherCaFile_ = d + "/other.pem";
  std::string users;
  // A user ann with the password pw gives the line "ann:{PLAIN}pw". The passwords stand in clear
  // text, hence the mode 0600 below.
  for (const auto& u : options.users) users += u.name + ":{PLAIN}" + u.password + "\n";
  WriteFile(d + "/users", users);
  ::chmod((d + "/users").c_str(), 0600);
  imapPort_ = FreeLoopbackPort();
  // The first probe has already released its port, so the second may be given the same one; the
  // two listeners need different ports.
  imapsPort_ = FreeLoopbackPort();
  while (imapsPort_ == imapPort_) imapsPort_ = FreeLoopbackPort();
  std::string me = ::getuid() == 0 ? "root" : std::to_string(::getuid());
  std::ostringstream c;
  // base_dir, state_dir and the log lie in the folder, apart from a system Dovecot. A "<" before a
  // path makes Dovecot read the value from that file. chroot needs root, so the empty chroot lines
  // let the server run without it. %u is the user logged in, while %%u and %%h are the owner of a
  // shared mailbox and that owner's home. The static userdb gives all users one uid and gid and
  // puts each home in mail/USER, the layout from which FillMailbox builds its paths.
  c << "base_dir = " << d << "/run\n"
    << "state_dir = " << d << "/run\n"
    << "log_path = " << d << "/dovecot.log\n"
    << "protocols = imap\n"
    << "listen = 127.0.0.1\n"
    << "ssl = yes\n"
    << "ssl_cert = <" << d << "/server.pem\n"
    << "ssl_key = <" << d << "/server.key\n"
    << "disable_plaintext_auth = yes\n"
    // A refused login answers at once: tests try wrong passwords on purpose.
    << "auth_failure_delay = 0\n"
    << "default_login_user = nobody\n"
    << "default_internal_user = " << me << "\n"
    << "default_internal_group = " << (::getuid() == 0 ? std::string("root") : std::to_string(::getgid())) << "\n"
    << "mail_fsync = " << (options.fsync ? "optimized" : "never") << "\n"
    << "mail_max_userip_connections = " << options.maxConnectionsPerUser << "\n"
    << "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = " << imapPort_
    << "\n  }\n  inet_listener imaps {\n    port = " << imapsPort_ << "\n    ssl = yes\n  }\n}\n"
    // Nor are later logins from the same address held back after a refused one.
    << "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
    << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d << "/users\n}\n"
    << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid << " home=" << d << "/mail/%u\n}\n"
    << "mail_location = maildir:~/Maildir\n"
    << "mail_plugins = " << (options.quota.empty() ? "acl" : "quota acl") << "\n"
    << "namespace inbox {\n  inbox = yes\n  separator = /\n  prefix =\n"
    << "  mailbox Archive {\n    special_use = \\Archive\n    auto = create\n  }\n}\n"
    << "namespace public {\n  type = public\n  separator = /\n  prefix = Public/\n  location = maildir:" << d
    << "/public\n  subscriptions = no\n}\n"
    << "namespace shared {\n  type = shared\n  separator = /\n  prefix = Shared/%%u/\n"
    << "  location = maildir:%%h/Maildir:INDEXPVT=~/shared/%%u\n  subscriptions = no\n  list = children\n}\n"
    << "protocol imap {\n  mail_plugins = $mail_plugins " << (options.quota.empty() ? "" : "imap_quota ") << "imap_acl\n}\n"
    << "plugin {\n  acl = vfile\n  acl_shared_dict = file:" << d << "/mail/shared-mailboxes.db\n";
  // The plugin block is still open here, so these lines fall inside it and the brace after them
  // closes it. The default "1M" gives the rule "*:storage=1M".
  if (!options.quota.empty())
    c << "  quota = count:User quota\n  quota_vsizes = yes\n  quota_rule = *:storage=" << options.quota << "\n";
  c << "}\n";
  conf_ = d + "/dovecot.conf";
  WriteFile(conf_, c.str());
  return Launch(why);
}

// Only the process is new: folder, configuration and ports are those of Start. Stop clears folder_
// but not conf_, so both are tested, and a stopped server cannot be resumed.
bool DovecotServer::Resume(std::string& why) {
  if (pid_ > 0) return true;
  if (conf_.empty() || folder_.empty()) {
    why = "the server was never started";
    return false;
  }
  // A session killed in a save leaves the folder's lock file behind, and a
  // restarted server waits minutes for it to go stale. No process of the
  // server runs now, so every lock file there is a dead one.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code removed;
    // "dovecot-uidlist.lock" ends in these five characters and is removed; the size test spares a
    // file called just ".lock".
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) std::filesystem::remove(it->path(), removed);
  }
  return Launch(why);
}

bool DovecotServer::Launch(std::string& why) {
  const std::string d = folder_;
  // -F keeps Dovecot in the foreground, so pid_ is the master itself and signals and waitpid reach
  // it.
  std::vector<std::string> argv{kDovecot, "-F", "-c", conf_};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (d + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, kDovecot, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, and pid_ has no defined value then, so it is reset to
  // mean no child.
  if (rc != 0) {
    pid_ = 0;
    why = "Dovecot could not be started";
    return false;
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // WNOHANG makes this a poll: it answers pid_ only if the server has exited, and reaps it. pid_
    // must drop to 0 here, since the system may reuse the number and Halt would then signal a
    // stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      std::ifstream err(d + "/stderr.log");
      std::stringstream text;
      text << err.rdbuf();
      why = "Dovecot stopped at start: " + text.str();
      return false;
    }
    if (CanConnect(imapsPort_) && CanConnect(imapPort_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stop deletes the folder too, so after a timeout Resume has nothing to start from; an early
  // exit above leaves it in place.
  why = "Dovecot did not listen within 15 seconds";
  Stop();
  return false;
}

namespace {

// The processes whose parent is `parent`, with their names.
std::vector<std::pair<pid_t, std::string>> ChildrenOf(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // A process name may itself hold spaces and brackets, so the last ")" ends it. In "4312 (imap)
    // S 4300" open is 5 and close is 10: the name is the 4 characters from 6, and the text from 12
    // gives state S and parent 4300.
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.emplace_back(pid_t(pid), line.substr(open + 1, close - open - 1));
  }
  ::closedir(proc);
  return out;
}

}  // namespace

void DovecotServer::KillSessions() {
  if (pid_ <= 0) return;
  // The session processes are children of the master named "imap". They are told
  // to end, as an administrator's kick does: killed outright, one could die holding
  // a folder's lock file, and the server then holds that folder for minutes.
  for (const auto& [pid, name] : ChildrenOf(pid_))
    if (name == "imap") ::kill(pid, SIGTERM);
}

void DovecotServer::Crash() {
  if (pid_ <= 0) return;
  // All at once, as a power cut would: no process finishes what it was doing.
  ::kill(pid_, SIGSTOP);
  // The master is stopped first so that it cannot start new children between this listing and the
  // kills; SIGKILL also ends a stopped process.
  const auto children = ChildrenOf(pid_);
  for (const auto& [pid, name] : children) ::kill(pid, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = 0;
  // Gone for good before anything starts again on the same folders.
  auto alive = [](pid_t pid) {
    // The sessions are not children of this process, so waitpid cannot reach them and /proc is
    // asked instead. No readable line means gone, and state Z is a dead process waiting to be
    // reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  };
  for (int i = 0; i < 500 && std::any_of(children.begin(), children.end(), [&](const auto& c) { return alive(c.first); });
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Halt comes first, because a running server could still write into the folder during the
// deletion. A second call does nothing, so the destructor may follow an explicit Stop.
void DovecotServer::Stop() {
  Halt();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }
}

void DovecotServer::Halt() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // waitpid gives 0 while the server still runs; after 10 seconds SIGKILL ends it and a blocking
    // wait reaps it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = 0;
  }
}

bool DovecotServer::FillMailbox(const std::string& user, const std::string& mailbox, int count,
                                const std::function<std::string(int)>& message) const {
  // The maildir++ layout of the configuration: INBOX is the maildir, other folders ".a.b" in it.
  std::string dir = folder_ + "/mail/" + user + "/Maildir";
  if (mailbox != "INBOX") {
    std::string name = mailbox;
    // The mailbox "Projects/2024" becomes the folder ".Projects.2024" inside the maildir.
    std::replace(name.begin(), name.end(), '/', '.');
    dir += "/." + name;
  }
  struct stat owner {};
  // Tests that the mailbox exists and also finds the owner that the new files get under root.
  if (::stat((dir + "/cur").c_str(), &owner) != 0) return false;
  for (int i = 0; i < count; ++i) {
    // Written in tmp and moved into cur, so that the server never sees half a message.
    std::string base = "/" + std::to_string(1700000000 + i) + ".fill" + std::to_string(i) + ".test";
    std::string tmp = dir + "/tmp" + base;
    if (!WriteFile(tmp, message(i))) return false;
    if (::getuid() == 0) {
      [[maybe_unused]] int r = ::chown(tmp.c_str(), owner.st_uid, owner.st_gid);
    }
    // Message 0 ends up in cur as "1700000000.fill0.test:2,", where the empty list after the comma
    // means no flags, so unread. After a failure the messages already moved stay.
    if (::rename(tmp.c_str(), (dir + "/cur" + base + ":2,").c_str()) != 0) return false;
  }
  return true;
}

std::string DovecotServer::Doveadm(const std::vector<std::string>& args, int* status) const {
  // conf_ is filled by Start, which must come first; without -c doveadm would read the system's
  // configuration.
  std::vector<std::string> argv{"/usr/bin/doveadm", "-c", conf_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, status);
}

}  // namespace mapi::testserver
