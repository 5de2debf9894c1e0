/*
 * Speaks IMAP over a TCP socket, plain or under TLS. Open connects, sets up TLS and logs in; after
 * that Run and Append send tagged commands and gather the answers in a Reply. Incoming bytes
 * collect in buffer_, from which ReadLine and ReadBytes cut pieces that ReadResponse joins into
 * whole responses and ReadUntilTagged sorts. Connection failures go through Fail and come back as
 * false with a text, while a server's refusal of a command comes back from Run as true with a
 * status that is not OK.
 */
#include "mapi/imap/ImapConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "mapi/MapiError.h"

namespace mapi::imap {
namespace {

// Changes ASCII letters alone, whatever the locale, and keeps the length, so an offset found in
// the result also fits the original text; ReadCapabilities relies on that.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// EVP_EncodeBlock writes four characters for every three bytes begun, plus a NUL. Four bytes need
// 4 * ((4 + 2) / 3) + 1 = 9 places; it answers 8, and the resize cuts the NUL off.
std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

// Takes the oldest queued error and drops the rest, so that a later failure does not report a
// stale one. An empty result means that OpenSSL queued nothing.
std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  if (!e) return {};
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

bool IsIpAddress(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// A TLS write to a connection that the server closed raises SIGPIPE, which would
// end the process: while it lasts, the signal is blocked on this thread, and one
// that the write raised is taken off again. The process's own handling of the
// signal is never touched; one that was pending already stays pending.
class SigPipeBlock {
 public:
  SigPipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigPipeBlock() {
    // WriteAll and Fill look at errno after this destructor has run to tell a timeout from a lost
    // connection, so the calls below must not change it.
    int saved = errno;
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{0, 0};
      // The zero timeout takes the pending signal without waiting. This has to come before the
      // mask is restored, since unblocking would deliver the signal.
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    errno = saved;
  }
  SigPipeBlock(const SigPipeBlock&) = delete;
  SigPipeBlock& operator=(const SigPipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t saved_;
  bool wasPending_ = false;
};

// What no command line may carry: its own end, or a NUL.
bool BreaksLine(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

}  // namespace

// The response code at the start of the text, in upper case and without its arguments: "[APPENDUID
// 7 12] done" gives "APPENDUID". Text without a bracket in front, or with no blank or bracket
// after the code, gives an empty string.
std::string Reply::Code() const {
  if (text.empty() || text[0] != '[') return {};
  size_t end = text.find_first_of(" ]");
  return end == std::string::npos ? std::string() : Upper(text.substr(1, end - 1));
}

// Lets a caller find out beforehand whether Quote would throw for this text.
bool Quotable(const std::string& text) { return !BreaksLine(text); }

std::string Quote(const std::string& text) {
  // A quoted string cannot hold a line end: sent raw, it would end the command and
  // make the rest of the text a command of its own.
  if (BreaksLine(text))
    throw MapiError(L"IMAP", MAPI_E_INVALID_PARAMETER,
                    L"a name or value holds a line end or NUL, which cannot be sent to the mail server");
  std::string out = "\"";
  for (char c : text) {
    // Quote and backslash are the two characters with a meaning inside a quoted string: a"b is
    // sent as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads one token from at and moves at behind it. An empty result means the end of the line or a
// quoted empty string; at tells the two apart.
std::string NextToken(const std::string& line, size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size()) return {};
  std::string out;
  if (line[at] == '"') {
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      // A backslash makes the next character literal, so an escaped quote does not end the string.
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      out += line[at];
    }
    // Steps over the closing quote. If that is missing, at ends one past the size, which the >=
    // test of the next call allows for.
    ++at;
    return out;
  }
  if (line[at] == '(' || line[at] == ')') return std::string(1, line[at++]);
  int depth = 0;  // keeps "BODY[HEADER.FIELDS (X)]" as one token
  while (at < line.size() && (depth > 0 || (line[at] != ' ' && line[at] != ')' && line[at] != '('))) {
    if (line[at] == '[') ++depth;
    if (line[at] == ']') --depth;
    out += line[at++];
  }
  return out;
}

Connection::~Connection() { Close(); }

// Can be called repeatedly, since what it releases is reset. SSL_set_fd does not hand the socket
// over to OpenSSL, so the descriptor is closed separately, after the TLS objects that use it.
void Connection::Close() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ctx_) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  selected.clear();
}

// Answers false so that callers can return it directly. It leaves the socket open; broken_ stays
// set until the next Open.
bool Connection::Fail(std::string& error, const std::string& text) {
  broken_ = true;
  error = text;
  return false;
}

// Tries the addresses in the order the resolver gives them until one connects. The time limit
// applies to each attempt, so two silent addresses can take twice as long. why keeps the reason of
// the last failed connect.
bool Connection::Connect(const Endpoint& endpoint, std::string& error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(endpoint.port);
  if (int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return Fail(error, "the server " + endpoint.host + " cannot be found: " + gai_strerror(rc));
  std::string why = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    // Non-blocking at first, because poll can then put a limit on the connect.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      rc = ::poll(&p, 1, timeoutMs_) == 1 ? 0 : -1;
      int soerr = rc == 0 ? 0 : ETIMEDOUT;
      socklen_t len = sizeof soerr;
      // A writable socket may also be one whose connect failed; SO_ERROR tells the two apart, for
      // example when the port refuses.
      if (rc == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (soerr) {
        errno = soerr;
        rc = -1;
      }
    }
    if (rc != 0) {
      // Has to be read before close, which may change errno.
      why = std::strerror(errno);
      ::close(fd);
      continue;
    }
    // Blocking from here, with a limit on every read and write.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Splits milliseconds into seconds and microseconds: 30500 becomes 30 and 500000. When the
    // limit runs out, the socket call fails with EAGAIN, which WriteAll and Fill report as a
    // timeout.
    timeval tv{timeoutMs_ / 1000, (timeoutMs_ % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Sends short commands at once instead of holding them back until earlier data is
    // acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    break;
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) return Fail(error, "the server " + endpoint.host + ":" + port + " cannot be reached: " + why);
  return true;
}

// Needs the connected socket in fd_. On failure ctx_ and ssl_ stay set, and Close releases them.
bool Connection::StartTls(const Endpoint& endpoint, std::string& error) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) return Fail(error, "TLS is not available: " + OpenSslError());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // Without this a client handshake would succeed even when the certificate cannot be verified.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  bool loaded = endpoint.caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx_) == 1
                                        : SSL_CTX_load_verify_locations(ctx_, endpoint.caFile.c_str(), nullptr) == 1;
  if (!loaded)
    return Fail(error, "the certificate authorities " +
                           (endpoint.caFile.empty() ? std::string("of the system") : "in " + endpoint.caFile) +
                           " cannot be read");
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // The server name extension carries host names, not addresses, so an address is just checked
  // against the certificate. Either way the check is tied to this host; the chain alone would also
  // accept a certificate issued to another one.
  if (IsIpAddress(endpoint.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, endpoint.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, endpoint.host.c_str());
    X509_VERIFY_PARAM_set1_host(param, endpoint.host.c_str(), 0);
  }
  int connected = 0;
  {
    SigPipeBlock quiet;
    connected = SSL_connect(ssl_);
  }
  if (connected != 1) {
    // The verification result is asked first because it names the certificate's problem more
    // precisely than the error queue.
    long verify = SSL_get_verify_result(ssl_);
    std::string detail = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : OpenSslError();
    if (detail.empty()) detail = "the connection closed during the handshake";
    return Fail(error, "the TLS connection to " + endpoint.host + " was refused: " + detail);
  }
  return true;
}

bool Connection::WriteAll(const std::string& data, std::string& error) {
  size_t done = 0;
  while (done < data.size()) {
    // A closed connection may leave errno untouched, and an old EAGAIN would then pass for a
    // timeout.
    errno = 0;
    int n = 0;
    if (ssl_) {
      SigPipeBlock quiet;
      // SSL_write takes its length as an int, so long data goes in pieces of at most 1 MiB: 2.5
      // MiB takes three rounds.
      n = SSL_write(ssl_, data.data() + done, int(std::min<size_t>(data.size() - done, 1 << 20)));
    } else {
      // MSG_NOSIGNAL does for the plain socket what SigPipeBlock does for TLS.
      n = int(::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL));
    }
    if (n <= 0) {
      bool timeout = errno == EAGAIN || errno == EWOULDBLOCK;
      return Fail(error, timeout ? "the server did not take the data within " + std::to_string(timeoutMs_ / 1000) +
                                       " seconds"
                                 : "the connection to the server was lost");
    }
    done += size_t(n);
  }
  return true;
}

// Adds whatever has arrived, at least one byte on success; that may be part of a line or several
// lines, so callers loop and look again.
bool Connection::Fill(std::string& error) {
  char buf[65536];
  errno = 0;
  int got = 0;
  if (ssl_) {
    SigPipeBlock quiet;  // a read may write too (an alert, a key update)
    got = SSL_read(ssl_, buf, sizeof buf);
  } else {
    got = int(::recv(fd_, buf, sizeof buf, 0));
  }
  if (got <= 0) {
    bool timeout = errno == EAGAIN || errno == EWOULDBLOCK;
    return Fail(error, timeout ? "the server did not answer within " + std::to_string(timeoutMs_ / 1000) + " seconds"
                               : "the connection to the server was lost");
  }
  buffer_.append(buf, size_t(got));
  return true;
}

// Bytes beyond n stay in buffer_ for the next read, and n = 0 succeeds without touching the
// socket.
bool Connection::ReadBytes(size_t n, std::string& out, std::string& error) {
  while (buffer_.size() < n)
    if (!Fill(error)) return false;
  out.assign(buffer_, 0, n);
  buffer_.erase(0, n);
  return true;
}

bool Connection::ReadLine(std::string& line, std::string& error) {
  size_t searched = 0;
  for (;;) {
    size_t end = buffer_.find("\r\n", searched);
    if (end != std::string::npos) {
      line.assign(buffer_, 0, end);
      buffer_.erase(0, end + 2);
      return true;
    }
    // The search resumes one byte before the end, since a "\r" may have arrived without its "\n":
    // after the six bytes "a1 OK\r" it starts at 5.
    searched = buffer_.empty() ? 0 : buffer_.size() - 1;
    if (!Fill(error)) return false;
  }
}

// Replaces each literal with its index in literals. "* 1 FETCH (BODY[] {5}", the bytes "hello" and
// ")" become the line "* 1 FETCH (BODY[] {0})" with "hello" as literal 0.
bool Connection::ReadResponse(Untagged& response, std::string& error) {
  response = {};
  std::string line;
  for (;;) {
    if (!ReadLine(line, error)) return false;
    // A line ending in {n} is followed by n bytes of literal and the rest of the response.
    if (!line.empty() && line.back() == '}') {
      size_t open = line.rfind('{');
      if (open != std::string::npos) {
        std::string digits = line.substr(open + 1, line.size() - open - 2);
        if (!digits.empty() && digits.back() == '+') digits.pop_back();
        // The length limit keeps stoull within range. A brace ending that is not a plain number is
        // taken as ordinary text, and the response ends there.
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 12) {
          std::string literal;
          if (!ReadBytes(size_t(std::stoull(digits)), literal, error)) return false;
          response.line += line.substr(0, open) + "{" + std::to_string(response.literals.size()) + "}";
          response.literals.push_back(std::move(literal));
          continue;
        }
      }
    }
    response.line += line;
    return true;
  }
}

std::string Connection::NextTag() { return "a" + std::to_string(++tag_); }

// Reads the list from a CAPABILITY response or from a bracketed code, as in "* OK [CAPABILITY
// IMAP4rev1 SASL-IR] ready", and cuts it at the bracket so that "ready" is not taken for a
// capability. Text without a list leaves the known one in place.
void Connection::ReadCapabilities(const std::string& text) {
  size_t at = Upper(text).find("CAPABILITY ");
  if (at == std::string::npos) return;
  capabilities_.clear();
  at += 11;
  std::string rest = text.substr(at);
  size_t end = rest.find(']');
  if (end != std::string::npos) rest = rest.substr(0, end);
  size_t p = 0;
  for (std::string t = NextToken(rest, p); !t.empty(); t = NextToken(rest, p)) capabilities_.push_back(Upper(t));
}

// The list is stored in upper case and compared exactly, so the argument must be in upper case
// too.
bool Connection::Has(const std::string& capability) const {
  for (const auto& c : capabilities_)
    if (c == capability) return true;
  return false;
}

// Collects untagged responses until the one with this tag arrives. With continuation set, a "+"
// line ends the wait as well; without it, such a line is dropped.
bool Connection::ReadUntilTagged(const std::string& tag, Reply& reply, std::string& error, bool continuation) {
  for (;;) {
    Untagged r;
    if (!ReadResponse(r, error)) return false;
    if (continuation && r.line.rfind("+", 0) == 0) {
      reply.status = "+";
      return true;
    }
    // The blank belongs to the comparison: without it, tag a1 would also match a response to a12.
    if (r.line.rfind(tag + " ", 0) == 0) {
      std::string rest = r.line.substr(tag.size() + 1);
      size_t sp = rest.find(' ');
      reply.status = Upper(rest.substr(0, sp));
      reply.text = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
      ReadCapabilities(reply.text);
      return true;
    }
    if (r.line.rfind("* ", 0) == 0) {
      r.line.erase(0, 2);
      if (Upper(r.line).rfind("CAPABILITY ", 0) == 0) ReadCapabilities(r.line);
      TrackCount(r.line);
      reply.untagged.push_back(std::move(r));
    }
  }
}

// Keeps exists current from the lines that pass by: "23 EXISTS" sets 23, and "4 EXPUNGE" lowers it
// by one, the 4 being the message's position and not a count.
void Connection::TrackCount(const std::string& line) {
  size_t p = 0;
  while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) ++p;
  if (p == 0 || p > 10 || p >= line.size() || line[p] != ' ') return;
  std::string word = Upper(line.substr(p + 1));
  if (word == "EXISTS") exists = uint32_t(std::strtoul(line.c_str(), nullptr, 10));
  else if (word == "EXPUNGE" && exists > 0) --exists;
}

// True means that a tagged answer came, NO and BAD included, so callers must also look at
// reply.Ok(). A command with a line end throws before anything is sent.
bool Connection::Run(const std::string& command, Reply& reply, std::string& error) {
  reply = {};
  if (BreaksLine(command))
    throw MapiError(L"IMAP", MAPI_E_INVALID_PARAMETER, L"a command for the mail server holds a line end or NUL");
  if (!Alive()) return Fail(error, "the connection to the server was lost");
  std::string tag = NextTag();
  if (!WriteAll(tag + " " + command + "\r\n", error)) return false;
  return ReadUntilTagged(tag, reply, error);
}

bool Connection::Append(const std::string& mailbox, const std::string& flags, const std::string& date,
                        const std::string& bytes, Reply& reply, std::string& error) {
  reply = {};
  if (!Alive()) return Fail(error, "the connection to the server was lost");
  std::string tag = NextTag();
  bool plus = Has("LITERAL+");
  // The announced size must match the bytes exactly, since the server counts them to find where
  // the command goes on. flags comes without its parentheses.
  std::string head = tag + " APPEND " + Quote(mailbox) + (flags.empty() ? "" : " (" + flags + ")") +
                     (date.empty() ? "" : " " + Quote(date)) + " {" + std::to_string(bytes.size()) +
                     (plus ? "+}\r\n" : "}\r\n");
  // The message is written from where it lies: a copy of it would double what a save holds.
  if (plus) return WriteAll(head, error) && WriteAll(bytes, error) && WriteAll("\r\n", error) &&
                   ReadUntilTagged(tag, reply, error);
  if (!WriteAll(head, error) || !ReadUntilTagged(tag, reply, error, true)) return false;
  if (reply.status != "+") return true;  // refused before the bytes
  // Clears the "+" and the untagged responses read before it; TrackCount has already taken their
  // counts.
  reply = {};
  return WriteAll(bytes, error) && WriteAll("\r\n", error) && ReadUntilTagged(tag, reply, error);
}

// Can be called again on a used connection. TLS starts before the greeting or, with STARTTLS,
// after it, and the login follows in both cases. loginRefused separates rejected credentials from
// connection trouble.
bool Connection::Open(const Endpoint& endpoint, const std::string& login, const std::string& password,
                      std::string& error) {
  Close();
  broken_ = false;
  loginRefused = false;
  timeoutMs_ = endpoint.timeoutMs;
  if (!Connect(endpoint, error)) return false;
  if (endpoint.security == Security::Tls && !StartTls(endpoint, error)) return false;
  Untagged greeting;
  if (!ReadResponse(greeting, error)) return false;
  if (greeting.line.rfind("* OK", 0) != 0 && greeting.line.rfind("* PREAUTH", 0) != 0)
    return Fail(error, "the server refused the connection: " + greeting.line);
  ReadCapabilities(greeting.line);
  Reply reply;
  if (capabilities_.empty()) {
    if (!Run("CAPABILITY", reply, error)) return false;
  }
  if (endpoint.security == Security::StartTls) {
    if (!Has("STARTTLS")) return Fail(error, "the server " + endpoint.host + " does not offer STARTTLS");
    if (!Run("STARTTLS", reply, error)) return false;
    if (!reply.Ok()) return Fail(error, "the server refused STARTTLS: " + reply.text);
    // Nothing the server sent before the handshake counts after it.
    buffer_.clear();
    if (!StartTls(endpoint, error)) return false;
    // What was announced before the handshake is dropped and asked for again under TLS.
    capabilities_.clear();
    if (!Run("CAPABILITY", reply, error)) return false;
  }
  // SASL PLAIN carries any password bytes without quoting rules.
  std::string plain = Base64(std::string() + '\0' + login + '\0' + password);
  std::string tag = NextTag();
  // With SASL-IR the credentials go on the command line itself; otherwise they wait for the
  // server's "+".
  bool sent = Has("SASL-IR") ? WriteAll(tag + " AUTHENTICATE PLAIN " + plain + "\r\n", error)
                             : WriteAll(tag + " AUTHENTICATE PLAIN\r\n", error);
  if (!sent) return false;
  reply = {};
  if (!Has("SASL-IR")) {
    if (!ReadUntilTagged(tag, reply, error, true)) return false;
    // A tagged refusal may come instead of "+"; it then stays in reply and is handled below like a
    // rejected login.
    if (reply.status == "+") {
      reply = {};
      if (!WriteAll(plain + "\r\n", error) || !ReadUntilTagged(tag, reply, error)) return false;
    }
  } else if (!ReadUntilTagged(tag, reply, error)) {
    return false;
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!reply.Ok()) {
    error = "the server did not accept the login of \"" + login + "\": " + reply.text;
    loginRefused = true;
    Close();
    return false;
  }
  // A list that names no IMAP4 revision is asked for again, now that the login is done.
  if (!Has("IMAP4REV1") && !Has("IMAP4REV2")) {
    if (!Run("CAPABILITY", reply, error)) return false;
  }
  return true;
}

}  // namespace mapi::imap
