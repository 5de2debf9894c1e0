// mapihome: sets up a mail-store home (servers, mailboxes, archives, public
// folders, profiles) that the mail-store library logs on to.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "mapi/Home.h"
#include "mapi/MapiError.h"
#include "win/Text.h"

using namespace mapi;

namespace {

// Goes to standard output for --help, and to standard error with exit code 2 for a UsageError. Run
// reads words by position, so a change to a command there has to be made here too.
const char kUsage[] =
    "usage: mapihome [--home DIR] COMMAND [ARGS]\n"
    "  The home is DIR, else $PELMARK_MAPI_HOME, else pelmark-mapi in the user's data folder.\n"
    "commands:\n"
    "  init\n"
    "  add-server NAME [--imap imaps://HOST[:PORT] | imap://HOST[:PORT]] [--ca-file FILE] [--insecure]\n"
    "      a real mail server reached over IMAP: imaps:// is TLS, imap:// is STARTTLS\n"
    "      (plain text only with --insecure); --ca-file names the authority of its certificate\n"
    "  add-mailbox SERVER SMTP USER [--display NAME] [--quota BYTES] [--password-stdin]\n"
    "      the password is read from standard input (with --password-stdin, or asked\n"
    "      for on a terminal); a mailbox without one refuses hosted logons\n"
    "  set-imap-login SMTP LOGIN [--archive-login LOGIN] [--password-command PROGRAM [ARGS...]]\n"
    "      the mailbox's login on its mail server; logons that give no password run the\n"
    "      command (without a shell) and take the first line it prints\n"
    "  set-quota SMTP BYTES\n"
    "  add-archive SMTP [NAME]                 (default name \"Online Archive - <display name>\")\n"
    "  add-public-folder SERVER [FOLDER]       (makes the server's public-folder store)\n"
    "  grant-access SMTP DELEGATE_SMTP         (the delegate may open the mailbox and its archive)\n"
    "  add-profile NAME [--default]\n"
    "  add-profile-store PROFILE mailbox|archive SMTP\n"
    "  add-profile-store PROFILE public SERVER\n"
    "  add-profile-store PROFILE pst FULL_PATH\n"
    "  set-pst-cap BYTES                       (size cap of PST stores; default 50 GB)\n"
    "  list\n";

// Carries no text, since main answers it with the whole usage. It does not derive from
// std::exception, so main needs a separate handler for it.
struct UsageError {};

// Missing words end here instead of reading past the vector. In the option loops, Arg(args, ++i)
// also catches an option that stands last without its value.
std::wstring Arg(const std::vector<std::wstring>& args, size_t i) {
  if (i >= args.size()) throw UsageError();
  return args[i];
}

// The digit test comes first because stoull alone would take 10 from "10M" and wrap "-1" around to
// a huge number. A number too large for it throws std::out_of_range, which main reports with exit
// code 1, not as a usage error.
uint64_t Bytes(const std::wstring& text) {
  if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) throw UsageError();
  return std::stoull(text);
}

// Passwords never travel on the command line, where other users could see them.
std::wstring ReadPassword(bool fromStdin) {
  // Without --password-stdin and without a terminal nothing is read and the password is empty. At
  // a terminal the prompt appears in both cases.
  bool terminal = isatty(STDIN_FILENO);
  if (!fromStdin && !terminal) return {};
  termios saved {};
  if (terminal) {
    std::fprintf(stderr, "Password: ");
    tcgetattr(STDIN_FILENO, &saved);
    // Echo is switched off in a copy, so that saved can restore the terminal once the line is
    // read.
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  // Input with Windows line ends leaves a carriage return after getline, which would otherwise
  // become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return win::FromUtf8(line);
}

void Print(const std::wstring& text) { std::cout << win::ToUtf8(text) << "\n"; }

// Optional parts are left out of a line, such as a quota of 0 or an empty archive name. A default
// profile Work with one store of kind public and ref Main prints as "profile Work (default):
// public Main;".
void List(Home& home) {
  for (const auto& server : home.ServerNames()) {
    auto imap = home.ServerImap(server);
    Print(L"server " + server + (home.HasPublicFolders(server) ? L" (public folders)" : L"") +
          (imap ? L", " + imap->url + (imap->caFile.empty() ? L"" : L", CA " + imap->caFile) +
                      (imap->insecure ? L", insecure" : L"")
                : L""));
  }
  for (const auto& m : home.Mailboxes()) {
    Print(L"mailbox " + m.smtp + L" on " + m.server + L": user " + m.user + L", \"" + m.displayName + L"\"" +
          (m.passwordHash.empty() ? L", no password" : L"") +
          (m.quota ? L", quota " + std::to_wstring(m.quota) : L"") +
          (m.archiveName.empty() ? L"" : L", archive \"" + m.archiveName + L"\""));
  }
  for (const auto& p : home.Profiles()) {
    std::wstring line = L"profile " + p.name + (p.isDefault ? L" (default):" : L":");
    for (const auto& s : p.stores) line += L" " + s.kind + L" " + s.ref + L";";
    Print(line);
  }
  Print(L"PST cap " + std::to_wstring(home.PstCap()));
}

// Takes the command from index 0 and its words from there on by position. A UsageError is thrown
// before the call that would change the home, so a mistyped command alters no record.
void Run(Home& home, const std::vector<std::wstring>& args) {
  std::wstring command = Arg(args, 0);
  if (command == L"init") {
    return;
  } else if (command == L"add-server") {
    std::wstring url, caFile;
    bool insecure = false;
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i] == L"--imap") url = Arg(args, ++i);
      else if (args[i] == L"--ca-file") caFile = Arg(args, ++i);
      else if (args[i] == L"--insecure") insecure = true;
      else throw UsageError();
    }
    // Both options only describe an IMAP connection, so they are refused without --imap.
    if (url.empty() && (insecure || !caFile.empty())) throw UsageError();
    if (url.empty()) home.AddServer(Arg(args, 1));
    else home.AddImapServer(Arg(args, 1), url, caFile, insecure);
  } else if (command == L"set-imap-login") {
    ImapLoginRecord login;
    login.login = Arg(args, 2);
    for (size_t i = 3; i < args.size(); ++i) {
      if (args[i] == L"--archive-login") {
        login.archiveLogin = Arg(args, ++i);
      } else if (args[i] == L"--password-command") {
        // Takes all the remaining words, so this option has to stand last. In "set-imap-login SMTP
        // LOGIN --password-command cat FILE" i is 3, and the command becomes the words from index
        // 4, "cat" and "FILE".
        login.passwordCommand.assign(args.begin() + long(i) + 1, args.end());
        if (login.passwordCommand.empty()) throw UsageError();
        break;
      } else {
        throw UsageError();
      }
    }
    home.SetMailboxImap(Arg(args, 1), login);
  } else if (command == L"add-mailbox") {
    std::wstring display;
    uint64_t quota = 0;
    bool passwordStdin = false;
    for (size_t i = 4; i < args.size(); ++i) {
      if (args[i] == L"--display") display = Arg(args, ++i);
      else if (args[i] == L"--quota") quota = Bytes(Arg(args, ++i));
      else if (args[i] == L"--password-stdin") passwordStdin = true;
      else throw UsageError();
    }
    // A mail server checks its own passwords: the home keeps none for its mailboxes.
    const bool onServer = home.ServerImap(Arg(args, 1)).has_value();
    // ReadPassword runs only for a mailbox whose server has no IMAP settings; otherwise there is
    // no prompt and standard input is not read.
    home.AddMailbox(Arg(args, 1), Arg(args, 2), Arg(args, 3), display,
                    onServer ? std::wstring() : ReadPassword(passwordStdin), quota);
  } else if (command == L"set-quota") {
    home.SetQuota(Arg(args, 1), Bytes(Arg(args, 2)));
  } else if (command == L"add-archive") {
    home.AddArchive(Arg(args, 1), args.size() > 2 ? args[2] : std::wstring());
  } else if (command == L"add-public-folder") {
    home.AddPublicFolder(Arg(args, 1), args.size() > 2 ? args[2] : std::wstring());
  } else if (command == L"grant-access") {
    home.GrantAccess(Arg(args, 1), Arg(args, 2));
  } else if (command == L"add-profile") {
    bool isDefault = args.size() > 2 && args[2] == L"--default";
    if (args.size() > 2 && !isDefault) throw UsageError();
    home.AddProfile(Arg(args, 1), isDefault);
  } else if (command == L"add-profile-store") {
    home.AddProfileStore(Arg(args, 1), ProfileStore{Arg(args, 2), Arg(args, 3)});
  } else if (command == L"set-pst-cap") {
    home.SetPstCap(Bytes(Arg(args, 1)));
  } else if (command == L"list") {
    List(home);
  } else {
    throw UsageError();
  }
}

}  // namespace

// --home with its folder, --help and -h are recognised wherever they stand, so they may also
// follow the command. The exit code is 0 for success, 2 for wrong usage and 1 for a failure.
int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  std::wstring homePath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) homePath = win::FromUtf8(argv[++i]);
    else if (a == "--help" || a == "-h") return std::fputs(kUsage, stdout), 0;
    else args.push_back(win::FromUtf8(a));
  }
  try {
    Home home(homePath.empty() ? Home::DefaultPath() : homePath);
    // The home is opened before the command is looked at, which is why init has nothing left to do
    // in Run.
    home.Open(true);
    Run(home, args);
    return 0;
  } catch (const UsageError&) {
    std::fputs(kUsage, stderr);
    return 2;
  } catch (const MapiError& e) {
    std::cerr << "mapihome: " << win::ToUtf8(e.Text()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "mapihome: " << e.what() << "\n";
    return 1;
  }
}
