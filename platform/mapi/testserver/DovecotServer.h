#pragma once
// A private IMAP server for tests and benchmarks: Debian's Dovecot, configured in
// a temporary folder (users in a passwd file, a public namespace, a shared one
// with ACL, a small quota, TLS with a CA made at start), listening on free
// loopback ports, run in the foreground as a child of this process and stopped
// by the destructor. No system service is touched.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mapi::testserver {

struct DovecotUser {
  std::string name;
  std::string password;
};

struct DovecotOptions {
  std::vector<DovecotUser> users{{"john", "secret"}, {"mary", "other"}};
  std::string quota = "1M";  // per user, Dovecot's storage rule; empty: no quota
  bool fsync = false;        // tests need no power-loss safety
  int maxConnectionsPerUser = 10;  // Dovecot's default
  std::string parent;  // where the server's folder is made; empty: $TMPDIR, else /tmp
};

class DovecotServer {
 public:
  DovecotServer() = default;
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // Whether Dovecot is installed here. Where it is, a server that does not start
  // is a fault to report; where it is not, tests that need it are skipped.
  static bool Installed();
  // Starts the server; false with the reason when it cannot (no Dovecot installed, say).
  bool Start(const DovecotOptions& options, std::string& why);
  void Stop();
  // Kills all the server's processes at once, as a crash would, keeping its mail
  // and configuration; Resume starts it again on the same ports.
  void Crash();
  bool Resume(std::string& why);
  // Ends every IMAP session of the server (connections drop, the server stays up).
  void KillSessions();

  bool Running() const { return pid_ > 0; }
  int ImapsPort() const { return imapsPort_; }
  int ImapPort() const { return imapPort_; }  // STARTTLS
  const std::string& Folder() const { return folder_; }
  const std::string& CaFile() const { return caFile_; }
  // A CA that signed nothing of this server, for refused-certificate cases.
  const std::string& OtherCaFile() const { return otherCaFile_; }
  // Puts `count` messages (message(i) for i in 0..count-1) into an existing
  // mailbox of a user as files of its maildir, as a delivery agent would: far
  // faster than any protocol for filling a large folder. False when it cannot write.
  bool FillMailbox(const std::string& user, const std::string& mailbox, int count,
                   const std::function<std::string(int)>& message) const;
  // Runs doveadm with this server's configuration; its standard output.
  std::string Doveadm(const std::vector<std::string>& args, int* status = nullptr) const;

 private:
  bool Launch(std::string& why);
  void Halt();  // lets the server shut down

  std::string folder_;
  std::string conf_;
  std::string caFile_;
  std::string otherCaFile_;
  int imapsPort_ = 0;
  int imapPort_ = 0;
  pid_t pid_ = 0;
};

// Runs argv (no shell) and answers its standard output; `status` gets the exit status.
std::string RunProgram(const std::vector<std::string>& argv, int* status = nullptr, const std::string& input = {});

// A loopback TCP port that nothing listens on now.
int FreeLoopbackPort();

}  // namespace mapi::testserver
