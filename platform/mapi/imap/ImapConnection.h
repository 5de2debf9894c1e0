#pragma once
// One authenticated IMAP connection: TCP with a timeout on every read and write,
// TLS through OpenSSL with the certificate chain and the host name checked
// (implicit TLS or STARTTLS; plain text only when the home says so), and the
// few commands the mail store needs, each answered as its tagged status with
// the untagged responses that came before it. Not thread-safe: one user at a time.
#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mapi::imap {

enum class Security { Tls, StartTls, Plain };

struct Endpoint {
  std::string host;
  int port = 993;
  Security security = Security::Tls;
  std::string caFile;    // empty: the system's authorities
  int timeoutMs = 30000;  // every connect, read and write
};

// An untagged response: its text with each literal replaced by "{n}", and the literals.
struct Untagged {
  std::string line;
  std::vector<std::string> literals;
};

struct Reply {
  std::string status;  // OK, NO or BAD; empty when the connection failed
  std::string text;    // the rest of the tagged line, response code included
  std::vector<Untagged> untagged;
  bool Ok() const { return status == "OK"; }
  // The response code in brackets at the start of text ("OVERQUOTA"), else empty.
  std::string Code() const;
};

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, secures and authenticates. False with a text that names the cause
  // (never the password).
  bool Open(const Endpoint& endpoint, const std::string& login, const std::string& password, std::string& error);
  // Whether the connection still works (no transport failure so far).
  bool Alive() const { return fd_ >= 0 && !broken_; }
  void Close();

  // Sends one command (without tag and line end) and reads to its tagged answer.
  // False on a transport failure (error says what); a NO or BAD is a true result.
  // A command that holds a line end or NUL throws MapiError(MAPI_E_INVALID_PARAMETER).
  bool Run(const std::string& command, Reply& reply, std::string& error);
  // APPEND with the message as a literal (non-synchronising where the server allows).
  bool Append(const std::string& mailbox, const std::string& flags, const std::string& date, const std::string& bytes,
              Reply& reply, std::string& error);

  bool Has(const std::string& capability) const;
  // The mailbox selected on this connection, empty for none, and its message
  // count as the server last told it (EXISTS and EXPUNGE answers).
  std::string selected;
  uint32_t exists = 0;
  // Set when Open failed because the server refused the login.
  bool loginRefused = false;

 private:
  bool Connect(const Endpoint& endpoint, std::string& error);
  bool StartTls(const Endpoint& endpoint, std::string& error);
  bool WriteAll(const std::string& data, std::string& error);
  bool Fill(std::string& error);  // one read more into the buffer
  bool ReadLine(std::string& line, std::string& error);
  bool ReadBytes(size_t n, std::string& out, std::string& error);
  // Reads one response line with its literals.
  bool ReadResponse(Untagged& response, std::string& error);
  bool ReadUntilTagged(const std::string& tag, Reply& reply, std::string& error, bool continuation = false);
  void ReadCapabilities(const std::string& text);
  void TrackCount(const std::string& untagged);
  std::string NextTag();
  bool Fail(std::string& error, const std::string& text);

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
  int timeoutMs_ = 30000;
  uint32_t tag_ = 0;
  std::string buffer_;
  std::vector<std::string> capabilities_;
};

// A quoted IMAP string of bytes. Text with a line end or NUL cannot be quoted:
// MapiError(MAPI_E_INVALID_PARAMETER), before anything is sent.
std::string Quote(const std::string& text);
// Whether Quote takes the text.
bool Quotable(const std::string& text);
// Parses the next atom, quoted string or literal marker of a response line from `at`.
std::string NextToken(const std::string& line, size_t& at);

}  // namespace mapi::imap
