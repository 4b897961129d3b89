// quill admin: the operator's changes to a server home that must not be
// left half done.
//
//   quill admin password LOGIN [--home DIR] [--generate | --password-stdin]
//     A new password for a SQL login of the home's embedded instance (sa,
//     the clients' login). Where secrets.ini keeps that login's password
//     (LoginName's as Database, AdminLogin's as Admin), both change
//     together or neither: the new secrets.ini is written aside first, the
//     login changed, then the file moved in place; a failure of the move
//     sets the login's old password again.
//   quill admin operator ACCOUNT OPERATOR [--home DIR] [--generate | --password-stdin]
//     A new password for an operator (LoginUser) of an account set: its
//     MD5 digest, the form Login compares.
//
// The password is typed twice on the terminal (not echoed), read from the
// first line of standard input (--password-stdin), or made (--generate:
// letters and digits; a login's lands in secrets.ini, an operator's is
// printed once). It never comes from the command line. Both need the
// server stopped: it keeps the instance open.

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/command.h"
#include "core/ini_file.h"
#include "core/named_mutex.h"
#include "host/config.h"
#include "host/instance_guard.h"
#include "host/setup_demo.h"
#include "tsql/instance.h"
#include "tsql/result.h"
#include "tsql/session.h"

namespace quill::app {
namespace {

const char* const kAdminHelp =
    "  password LOGIN      a new password for a SQL login of the instance (sa, the clients'\n"
    "                      login); secrets.ini changes with it, or neither changes\n"
    "  operator ACCOUNT OPERATOR  a new password for an operator of an account set\n"
    "Options:\n"
    "  --home DIR          the server home (default $QUILL_HOME, else the executable's folder)\n"
    "  --generate          make a password (a login's goes only into secrets.ini; an\n"
    "                      operator's is printed once)\n"
    "  --password-stdin    read the password from the first line of standard input\n"
    "Without either, the password is typed twice on the terminal. Stop the server first.\n";

int usage(const char* why = nullptr) {
  if (why) std::fprintf(stderr, "quill admin: %s\n", why);
  std::fprintf(stderr,
               "usage: quill admin password LOGIN [--home DIR] [--generate | --password-stdin]\n"
               "       quill admin operator ACCOUNT OPERATOR [--home DIR] [--generate | --password-stdin]\n\n%s",
               kAdminHelp);
  return 2;
}

std::optional<std::string> readTty(FILE* tty, const char* prompt) {
  std::fprintf(tty, "%s", prompt);
  std::fflush(tty);
  termios old{};
  bool restore = tcgetattr(fileno(tty), &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  char buf[512];
  bool got = std::fgets(buf, sizeof buf, tty) != nullptr;
  if (restore) tcsetattr(fileno(tty), TCSAFLUSH, &old);
  std::fprintf(tty, "\n");
  if (!got) return std::nullopt;
  std::string s = buf;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The new password, or nothing after saying why.
std::optional<std::string> newPassword(bool generate, bool fromStdin) {
  if (generate) return generatePassword(16);
  std::string password;
  if (fromStdin) {
    if (!std::getline(std::cin, password)) {
      std::fprintf(stderr, "quill admin: no password on standard input\n");
      return std::nullopt;
    }
    while (!password.empty() && password.back() == '\r') password.pop_back();
  } else {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) {
      std::fprintf(stderr, "quill admin: no terminal to ask on: use --password-stdin or --generate\n");
      return std::nullopt;
    }
    std::optional<std::string> first = readTty(tty, "New password: ");
    std::optional<std::string> again = first ? readTty(tty, "Again: ") : std::nullopt;
    std::fclose(tty);
    if (!first || !again || *first != *again) {
      std::fprintf(stderr, "quill admin: the two passwords differ; nothing was changed\n");
      return std::nullopt;
    }
    password = *first;
  }
  if (password.empty()) {
    std::fprintf(stderr, "quill admin: an empty password is not taken\n");
    return std::nullopt;
  }
  return password;
}

// The home's instance, when the server does not run on it.
std::shared_ptr<tsql::Instance> openStoppedHome(const std::string& home) {
  std::string lock = home + "/" + kHomeLockFile;
  if (NamedMutex::heldFile(lock)) {
    std::string holder = NamedMutex::holderText(lock);
    while (!holder.empty() && holder.back() == '\n') holder.pop_back();
    throw QuillError("the server runs on " + home + (holder.empty() ? "" : " (" + holder + ")") +
                     ": stop it first");
  }
  std::string master = home + "/Data/master.mdf";
  if (::access(master.c_str(), F_OK) != 0) throw QuillError(home + " has no instance (no " + master + ")");
  return tsql::Instance::open(home + "/Data");
}

// Writes `text` to `path` with mode 0600 and flushes it to the disk.
void writeFileSynced(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw QuillError(path + ": " + std::strerror(errno));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  int error = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    throw QuillError(path + ": " + std::strerror(error));
  }
}

std::string readWhole(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

int changeLoginPassword(const std::string& home, const std::string& login, bool generate, bool fromStdin) {
  setProgramFolder(home);
  // Which entries of secrets.ini hold this login's password.
  std::string clientLogin = trimBlanks(readConfigKey(kKeyLoginName));
  if (clientLogin.empty()) clientLogin = "sa";  // the instance's first login (tsql/home.h)
  std::string adminLogin = trimBlanks(readConfigKey(kKeyAdminLogin));
  std::vector<std::string> entries;
  if (equalsNoCase(clientLogin, login)) entries.push_back(kSecretDatabase);
  if (!adminLogin.empty() && equalsNoCase(adminLogin, login)) entries.push_back(kSecretAdmin);

  std::shared_ptr<tsql::Instance> instance;
  try {
    instance = openStoppedHome(home);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill admin: %s\n", e.what());
    return 1;
  }
  if (!instance->hasLogin(login)) {
    std::fprintf(stderr, "quill admin: the instance of %s has no login '%s'\n", home.c_str(), login.c_str());
    return 1;
  }
  std::optional<std::string> password = newPassword(generate, fromStdin);
  if (!password) return 1;

  std::string secrets = secretsFilePath();
  std::string aside = secrets + ".new";
  std::string old;
  try {
    if (!entries.empty()) {
      // The new file first, complete and on the disk, beside the old one.
      writeFileSynced(aside, readWhole(secrets));
      IniFile next(aside, 0600);
      old = IniFile(secrets, 0600).readString(kSecretsSection, entries.front());
      for (const std::string& entry : entries) next.write(kSecretsSection, entry, *password);
    }
    try {
      instance->setLogin(login, *password);
    } catch (const tsql::SqlException& e) {
      throw QuillError(e.error().message);
    }
    if (!entries.empty() && std::rename(aside.c_str(), secrets.c_str()) != 0) {
      int error = errno;
      try {
        // The old password again: the login matches the old file.
        if (!old.empty()) instance->setLogin(login, old);
      } catch (...) {
      }
      throw QuillError("secrets.ini could not be replaced: " + std::string(std::strerror(error)));
    }
  } catch (const std::exception& e) {
    ::unlink(aside.c_str());
    std::fprintf(stderr, "quill admin: nothing was changed: %s\n", e.what());
    return 1;
  }
  if (entries.empty()) {
    std::printf("The password of '%s' is changed; secrets.ini does not keep it.\n", login.c_str());
  } else {
    std::printf("The password of '%s' is changed, and secrets.ini [SECRETS] %s with it.\n", login.c_str(),
                entries.size() == 2 ? "Database and Admin" : entries.front().c_str());
  }
  if (generate && entries.empty())
    std::printf("password=%s\n", password->c_str());  // kept nowhere else: shown this once
  return 0;
}

int changeOperatorPassword(const std::string& home, const std::string& account, const std::string& op, bool generate,
                           bool fromStdin) {
  setProgramFolder(home);
  std::shared_ptr<tsql::Instance> instance;
  try {
    instance = openStoppedHome(home);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill admin: %s\n", e.what());
    return 1;
  }
  std::optional<std::string> password = newPassword(generate, fromStdin);
  if (!password) return 1;
  try {
    tsql::Credentials credentials;
    credentials.integrated = true;
    credentials.programName = "quill admin";
    auto session = instance->connect(credentials, account);
    auto param = [](const char* name, const std::string& text) {
      tsql::Parameter p;
      p.name = name;
      p.type = tsql::TypeInfo::varchar(static_cast<int32_t>(text.empty() ? 1 : text.size()));
      p.value = tsql::Value::text(text);
      return p;
    };
    tsql::CollectingSink sink;
    session->execute("UPDATE LoginUser SET Password = @digest WHERE LoginName = @login",
                     sink, {param("@digest", passwordDigest(*password)), param("@login", op)});
    if (!sink.errors.empty()) throw QuillError(sink.errors.front().message);
    int64_t changed = 0;
    for (const auto& event : sink.events)
      if (event.kind == tsql::CollectingSink::Event::Kind::RowCount) changed = event.count;
    if (changed != 1) throw QuillError("the account set " + account + " has no operator '" + op + "'");
  } catch (const tsql::SqlException& e) {
    std::fprintf(stderr, "quill admin: %s\n", e.error().message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill admin: %s\n", e.what());
    return 1;
  }
  std::printf("The password of operator '%s' of %s is changed.\n", op.c_str(), account.c_str());
  if (generate) std::printf("password=%s\n", password->c_str());
  return 0;
}

int runAdmin(int argc, char** argv) {
  std::vector<std::string> words;
  std::string home;
  bool generate = false, fromStdin = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (a == "--generate") {
      generate = true;
    } else if (a == "--password-stdin") {
      fromStdin = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else {
      words.push_back(a);
    }
  }
  if (generate && fromStdin) return usage("--generate and --password-stdin exclude each other");
  if (home.empty()) home = programFolder();
  home = std::filesystem::absolute(home).lexically_normal().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (words.size() == 2 && words[0] == "password") return changeLoginPassword(home, words[1], generate, fromStdin);
  if (words.size() == 3 && words[0] == "operator")
    return changeOperatorPassword(home, words[1], words[2], generate, fromStdin);
  return usage();
}

}  // namespace

QUILL_COMMAND_HELP("admin", "admin password LOGIN | operator ACCOUNT OPERATOR [--home DIR]: change a password",
                   runAdmin, kAdminHelp);

}  // namespace quill::app
