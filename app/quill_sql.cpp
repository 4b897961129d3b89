// quill sql: an admin shell on the embedded instance of a server home, with
// the options and output of sqlcmd. Interactive (line editing and history)
// when standard input is a terminal; otherwise it runs the script it reads
// there, or the one of -i, or the text of -Q. A batch ends at a line "GO"
// or "GO n" (run n times); EXIT or QUIT alone on a line leave without
// running the pending batch.
//
// It never makes an instance where there is none: a home without
// Data/master.mdf is an error unless --create is given. With -S it works
// on a server over TDS instead (app/sql_over_tds.h), with a SQL login.

#include <editline/readline.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/command.h"
#include "app/sql_over_tds.h"
#include "core/folders.h"
#include "core/ini_file.h"
#include "host/config.h"
#include "tsql/home.h"
#include "tsql/instance.h"
#include "tsql/script.h"

namespace quill::app {
namespace {

// Printed after the usage lines and registered as the command's help text.
const char* const kSqlHelp =
    "  --home DIR   the server home (default $QUILL_HOME, else the executable's folder)\n"
    "  --create     make the home's instance when it has none (otherwise an error)\n"
    "  -S HOST[,PORT]  a server over TDS (this server's TDS port, default 1433) instead of\n"
    "               a home's files; needs -U\n"
    "  -t SECONDS   with -S: how long a batch may run (default 3600; 0: no limit)\n"
    "  -d DB        the database to start in (default master; with -S the login's default)\n"
    "  -U LOGIN     a SQL login; its password comes from SQLCMDPASSWORD or is asked for.\n"
    "               Without -U the shell connects to the home as the server process does.\n"
    "  -i FILE      run the script in FILE;  -Q TEXT  run TEXT as one batch and exit\n"
    "  -o FILE      write results and messages to FILE\n"
    "  -b           stop at the first batch that fails (exit status 1)\n"
    "  -s SEP       the column separator (default a blank)\n"
    "  -W           no padding: values without trailing blanks\n"
    "  -h N         column headings every N rows; -h -1: none\n"
    "  -v NAME=VALUE  a scripting variable: $(NAME) in the script becomes VALUE\n"
    "Without -i or -Q the script is read from standard input; on a terminal the shell is\n"
    "interactive (history in ~/.quill_sql_history). A line GO ends a batch, GO n runs it n\n"
    "times, EXIT or QUIT leave. The exit status is 1 when any batch failed, else 0.\n";

// Usage errors exit with 2, which keeps them apart from the 1 that means a failed batch or a
// failed connection.
int usage(const char* why = nullptr) {
  if (why) std::fprintf(stderr, "quill sql: %s\n", why);
  std::fprintf(stderr,
               "usage: quill sql [--home DIR [--create] | -S HOST[,PORT] [-t SECONDS]] [-d DB] [-U LOGIN]\n"
               "                 [-i FILE | -Q TEXT] [-o FILE] [-b] [-s SEP] [-W] [-h N] [-v NAME=VALUE]...\n\n%s",
               kSqlHelp);
  return 2;
}

struct SqlOptions {
  std::string home;
  bool create = false;
  // An empty value means the shell works on the home's files; any value switches to TDS.
  std::string server;  // -S: over TDS
  std::optional<int> queryTimeout;  // -t; a server that stops answering must not hold the shell
  // When unset, home mode starts in master, while over TDS an empty database is passed so the
  // login's default applies.
  std::optional<std::string> database;
  std::string login;
  std::string inputFile;
  std::optional<std::string> query;
  std::string outputFile;
  bool stopOnError = false;
  tsql::SqlcmdFormat format{" ", false, 0};
  // A repeated -v with the same name overwrites the earlier value.
  std::map<std::string, std::string> variables;
};

// Letters, digits, '_' and '-' only. The same test decides whether a "$(...)" in a batch is
// substituted, so "$(a b)" stays as literal text.
bool validVariableName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// Reads the options; an error text when they cannot be used.
std::optional<std::string> parse(int argc, char** argv, SqlOptions& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i past the value only when one follows; otherwise the option is reported as needing a
    // value.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (a == "--create") {
      o.create = true;
      continue;
    }
    if (a == "-b") {
      o.stopOnError = true;
      continue;
    }
    if (a == "-W") {
      o.format.trim = true;
      continue;
    }
    if (a == "-P") return std::string("-P is not taken (a password on the command line is visible to every user): "
                                      "set SQLCMDPASSWORD, or let quill sql ask");
    // Unknown options are reported before the value check, so a misspelled flag at the end gets
    // "unknown option" and not "needs a value".
    if (a != "--home" && a != "-d" && a != "-U" && a != "-i" && a != "-Q" && a != "-o" && a != "-s" && a != "-h" &&
        a != "-v" && a != "-S" && a != "-t")
      return "unknown option " + a;
    if (!(v = value())) return a + " needs a value";
    if (a == "--home") o.home = *v;
    else if (a == "-d") o.database = *v;
    else if (a == "-U") o.login = *v;
    else if (a == "-i") o.inputFile = *v;
    else if (a == "-Q") o.query = *v;
    else if (a == "-o") o.outputFile = *v;
    else if (a == "-S") o.server = *v;
    else if (a == "-t") {
      char* end = nullptr;
      // The whole text must be digits: "10s" leaves end on 's' and is rejected.
      long n = std::strtol(v->c_str(), &end, 10);
      if (v->empty() || *end != '\0' || n < 0 || n > 65535) return "-t takes a number of seconds from 0 to 65535";
      o.queryTimeout = static_cast<int>(n);
    }
    else if (a == "-s") o.format.separator = *v;
    else if (a == "-h") {
      char* end = nullptr;
      long n = std::strtol(v->c_str(), &end, 10);
      if (v->empty() || *end != '\0' || n < -1 || n > 2147483647) return "-h takes -1 or a number of rows";
      o.format.headings = static_cast<int>(n);
    } else if (a == "-v") {
      size_t eq = v->find('=');
      std::string name = v->substr(0, eq);
      if (eq == std::string::npos || !validVariableName(name)) return "-v takes NAME=VALUE";
      // The split is at the first '=', so "A=b=c" sets A to "b=c".
      o.variables[name] = v->substr(eq + 1);
    }
  }
  // The checks that involve several options run after the loop, so they hold whatever order the
  // options were given in.
  if (!o.inputFile.empty() && o.query) return std::string("-i and -Q exclude each other");
  if (!o.server.empty()) {
    if (!o.home.empty() || o.create) return std::string("-S and --home/--create exclude each other");
    if (o.login.empty()) return std::string("-S needs -U LOGIN: a server over TDS takes SQL logins");
  } else if (o.queryTimeout) {
    return std::string("-t needs -S");
  }
  return std::nullopt;
}

// A password typed on the terminal, not echoed.
std::optional<std::string> askPassword(const std::string& login) {
  // The prompt and the answer go through /dev/tty, so they work while stdin or stdout are
  // redirected; with no terminal there is no password.
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return std::nullopt;
  std::fprintf(tty, "Password for %s: ", login.c_str());
  std::fflush(tty);
  termios old{};
  // Echo is turned off only when the terminal's settings could be read, and the same settings are
  // put back after the read.
  bool restore = tcgetattr(fileno(tty), &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  // Input longer than 511 characters is cut there, and the rest stays unread on the terminal.
  char buf[512];
  bool got = std::fgets(buf, sizeof buf, tty) != nullptr;
  if (restore) tcsetattr(fileno(tty), TCSAFLUSH, &old);
  // With echo off, the user's Enter was not shown, so a newline is written here.
  std::fprintf(tty, "\n");
  std::fclose(tty);
  if (!got) return std::nullopt;
  std::string password = buf;
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  return password;
}

// "GO" or "GO n" alone on a line: the count, else nothing.
std::optional<long> goCount(const std::string& line) {
  // Examples: "GO" gives 1, "go 3" gives 3, while "GOTO", "GO3", "GO 0" and "GO x" are not GO
  // lines and become part of the batch.
  std::string t = trimBlanks(line);
  while (!t.empty() && t.back() == '\r') t.pop_back();
  if (t.size() < 2 || !equalsNoCase(t.substr(0, 2), "GO")) return std::nullopt;
  std::string rest = trimBlanks(t.substr(2));
  if (rest.empty()) return t.size() == 2 ? std::optional<long>(1) : std::nullopt;
  if (t[2] != ' ' && t[2] != '\t') return std::nullopt;
  char* end = nullptr;
  long n = std::strtol(rest.c_str(), &end, 10);
  // Counts outside 1 to 1000000, or with text after the number, make the line an ordinary batch
  // line.
  if (*end != '\0' || n < 1 || n > 1000000) return std::nullopt;
  return n;
}

bool isExitLine(const std::string& line) {
  std::string t = trimBlanks(line);
  while (!t.empty() && t.back() == '\r') t.pop_back();
  // The word must stand alone, in any letter case, with or without a leading colon; "exit 1" is
  // not an exit line.
  return equalsNoCase(t, "exit") || equalsNoCase(t, "quit") || equalsNoCase(t, ":exit") || equalsNoCase(t, ":quit");
}

// Runs one batch, its results and messages going to the printer.
using Execute = std::function<void(const std::string& batch, tsql::SqlcmdPrinter& printer)>;

// One printer serves every batch of the run, and the number of failed batches decides the exit
// status.
class Shell {
 public:
  Shell(Execute execute, std::ostream& out, const std::string& server, const SqlOptions& options)
      : execute_(std::move(execute)), out_(out), server_(server), options_(options),
        printer_(out, server, 0, options.format) {}

  // Runs one batch `count` times; false when it failed.
  bool run(const std::string& text, int firstLine, long count) {
    // A batch of only blanks counts as a success and is never sent, so two GO lines in a row do
    // nothing.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    std::string batch;
    // Variables are substituted once, before the repeats. An undefined variable fails the batch
    // without running it.
    if (!substitute(text, firstLine, batch)) {
      ++failures_;
      return false;
    }
    bool ok = true;
    for (long i = 0; i < count; ++i) {
      printer_.setLineOffset(firstLine - 1);
      try {
        // Only SqlException is caught here. After a failure the remaining repeats of "GO n" still
        // run.
        execute_(batch, printer_);
      } catch (const tsql::SqlException& e) {
        const tsql::SqlError& err = e.error();
        out_ << "Msg " << err.number << ", Level " << err.severity << ", State " << err.state << ", Server "
             << server_ << ", Line " << err.line + firstLine - 1 << "\n"
             << err.message << "\n";
        ok = false;
      }
      // Errors the printer collected from the results mark the batch as failed too.
      if (printer_.takeErrors() > 0) ok = false;
    }
    out_.flush();
    // One failed batch counts once, however many of its repeats failed.
    if (!ok) ++failures_;
    return ok;
  }

  int failures() const { return failures_; }

 private:
  // $(NAME) becomes the variable's value; an unknown name fails the batch
  // as sqlcmd fails it.
  bool substitute(const std::string& text, int firstLine, std::string& out) {
    // Example with DB=x: "USE $(DB)" becomes "USE x". A "$(" with no closing parenthesis, or with
    // an invalid name inside, is copied as it is.
    out.clear();
    for (size_t i = 0; i < text.size();) {
      if (text.compare(i, 2, "$(") == 0) {
        size_t close = text.find(')', i + 2);
        std::string name = close == std::string::npos ? std::string() : text.substr(i + 2, close - i - 2);
        if (validVariableName(name)) {
          auto it = options_.variables.find(name);
          if (it == options_.variables.end()) {
            out_ << "Sqlcmd: Error: Line " << firstLine << ": '" << name << "' scripting variable not defined.\n";
            return false;
          }
          out += it->second;
          i = close + 1;
          continue;
        }
      }
      out.push_back(text[i++]);
    }
    return true;
  }

  Execute execute_;
  std::ostream& out_;
  std::string server_;
  // This is a reference, so the options must outlive the shell; runSql's local SqlOptions does.
  const SqlOptions& options_;
  tsql::SqlcmdPrinter printer_;
  int failures_ = 0;
};

// Feeds lines to the shell: batches end at GO, EXIT/QUIT stop, the rest
// of the input after the last GO is a batch too. Returns false when -b
// stopped the run.
template <typename NextLine>
bool feed(Shell& shell, NextLine next, bool stopOnError) {
  std::string batch;
  // line counts the input lines read so far; first is the script line where the current batch
  // begins.
  int line = 0, first = 1;
  std::string text;
  while (next(text, static_cast<int>(line - first + 2))) {
    ++line;
    if (std::optional<long> count = goCount(text)) {
      bool ok = shell.run(batch, first, *count);
      batch.clear();
      first = line + 1;
      if (!ok && stopOnError) return false;
      continue;
    }
    // EXIT discards the pending batch and ends with true, even when earlier batches failed.
    if (isExitLine(text)) return true;
    batch += text;
    batch.push_back('\n');
  }
  // Text after the last GO runs once; if there is none, run's blank check makes this a success.
  bool ok = shell.run(batch, first, 1);
  return ok || !stopOnError;
}

std::string historyPath() {
  const char* home = std::getenv("HOME");
  // Without HOME, the history is neither read nor written.
  return home && *home ? std::string(home) + "/.quill_sql_history" : std::string();
}

// The password of -U: SQLCMDPASSWORD, else asked on the terminal.
std::optional<std::string> loginPassword(const std::string& login) {
  // The variable is used whenever it is set, and the terminal is asked only when it is not.
  if (const char* env = std::getenv("SQLCMDPASSWORD")) return std::string(env);
  if (std::optional<std::string> typed = askPassword(login)) return typed;
  std::fprintf(stderr, "quill sql: no password for %s: set SQLCMDPASSWORD or run on a terminal\n", login.c_str());
  return std::nullopt;
}

int runSql(int argc, char** argv) {
  SqlOptions o;
  if (std::optional<std::string> problem = parse(argc, argv, o)) return usage(problem->c_str());
  bool overTds = !o.server.empty();
  // The default home is filled in even with -S, where it is not used.
  if (o.home.empty()) o.home = programFolder();
  // The shell is interactive only when neither -i nor -Q was given and stdin is a terminal.
  bool interactive = o.inputFile.empty() && !o.query && isatty(STDIN_FILENO);

  if (!overTds) {
    // Never an instance where there is none, unless asked for.
    std::string master = o.home + "/Data/master.mdf";
    struct stat st {};
    // Any stat failure counts as no instance.
    if (::stat(master.c_str(), &st) != 0) {
      if (!o.create) {
        std::fprintf(stderr, "quill sql: %s has no instance (no %s); --create makes one\n", o.home.c_str(),
                     master.c_str());
        return 1;
      }
      // Only the Data folder is made here, with mode 0700.
      if (!makeFolders(o.home + "/Data", 0700)) {
        std::fprintf(stderr, "quill sql: cannot create %s/Data: %s\n", o.home.c_str(), std::strerror(errno));
        return 1;
      }
    }
  }

  // The password is obtained before the output file is opened and before any connection is made.
  std::string password;
  if (!o.login.empty()) {
    std::optional<std::string> given = loginPassword(o.login);
    if (!given) return 1;
    password = *given;
  }

  std::ofstream file;
  if (!o.outputFile.empty()) {
    // An existing output file is truncated.
    file.open(o.outputFile, std::ios::binary | std::ios::trunc);
    if (!file) {
      std::fprintf(stderr, "quill sql: cannot write %s: %s\n", o.outputFile.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::ostream& out = o.outputFile.empty() ? std::cout : file;

  // These are declared outside the branches because the execute lambdas capture them by reference,
  // so they must live as long as the shell runs.
  std::shared_ptr<tsql::Instance> instance;
  std::unique_ptr<tsql::Session> session;
  std::unique_ptr<TdsSqlSession> remote;
  Execute execute;
  std::string serverName;
  if (overTds) {
    TdsTarget target;
    target.server = o.server;
    target.login = o.login;
    target.password = password;
    target.database = o.database.value_or("");
    // The 3600-second default applies when -t is absent; an explicit 0 is passed on as given,
    // which the help describes as no limit.
    target.queryTimeoutSeconds = o.queryTimeout.value_or(3600);
    std::string why;
    remote = TdsSqlSession::open(target, why);
    if (!remote) {
      std::fprintf(stderr, "quill sql: %s: %s\n", o.server.c_str(), why.c_str());
      return 1;
    }
    execute = [&remote](const std::string& batch, tsql::SqlcmdPrinter& printer) { remote->execute(batch, printer); };
    serverName = o.server;
  } else {
    tsql::Credentials cred;
    // Without -U the session uses integrated credentials, as the server process does.
    if (o.login.empty()) {
      cred.integrated = true;
    } else {
      cred.login = o.login;
      cred.password = password;
    }
    cred.programName = "quill sql";
    try {
      std::string notice;
      instance = tsql::openHomeInstance(o.home, &notice);
      if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
      session = instance->connect(cred, o.database.value_or("master"));
    } catch (const tsql::SqlException& e) {
      const tsql::SqlError& err = e.error();
      // If openHomeInstance threw, instance is still null and the server name is printed empty.
      std::fprintf(stderr, "Msg %d, Level %d, State %d, Server %s, Line 1\n%s\n", err.number, err.severity, err.state,
                   instance ? instance->serverName().c_str() : "", err.message.c_str());
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quill sql: %s\n", e.what());
      return 1;
    }
    execute = [&session](const std::string& batch, tsql::SqlcmdPrinter& printer) { session->execute(batch, printer); };
    serverName = instance->serverName();
  }

  Shell shell(execute, out, serverName, o);
  if (o.query) {
    // -Q text is one batch run once, with no GO splitting, so -b has no effect on it.
    shell.run(*o.query, 1, 1);
  } else if (!o.inputFile.empty()) {
    std::ifstream in(o.inputFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quill sql: cannot read %s: %s\n", o.inputFile.c_str(), std::strerror(errno));
      return 1;
    }
    // Scripts from files need no prompt, so the line number is ignored.
    feed(shell, [&](std::string& line, int) { return static_cast<bool>(std::getline(in, line)); }, o.stopOnError);
  } else if (interactive) {
    std::string history = historyPath();
    rl_readline_name = "quill-sql";
    using_history();
    // The history keeps at most 1000 entries.
    stifle_history(1000);
    if (!history.empty()) read_history(history.c_str());
    feed(shell,
         [&](std::string& line, int number) {
           std::string prompt = std::to_string(number) + "> ";
           char* typed = readline(prompt.c_str());
           if (!typed) return false;
           line = typed;
           std::free(typed);
           // Blank lines are not added to the history.
           if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
           return true;
         },
         o.stopOnError);
    if (!history.empty()) {
      write_history(history.c_str());
      ::chmod(history.c_str(), 0600);  // the history may hold passwords of CREATE LOGIN
    }
  } else {
    feed(shell, [&](std::string& line, int) { return static_cast<bool>(std::getline(std::cin, line)); },
         o.stopOnError);
  }
  out.flush();
  // Any failed batch makes the exit status 1, with or without -b.
  return shell.failures() > 0 ? 1 : 0;
}

}  // namespace
}  // namespace quill::app

// The registration sits outside quill::app, so the names are qualified.
QUILL_COMMAND_HELP("sql",
                   "sql [--home DIR [--create] | -S HOST[,PORT]] [-d DB] [-U LOGIN] [-i FILE | -Q TEXT] [-o FILE] [-b] "
                   "[-s SEP] [-W] [-h N] [-v NAME=VALUE]",
                   quill::app::runSql, quill::app::kSqlHelp);
