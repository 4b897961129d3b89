// quill call / quill typelib: call a server object from the command line.
// One invocation is one connection, so one server object: calls separated by
// "--" run one after another on it, e.g.
//   quill call ConnectDB PC1 10.0.0.5 -- ChangeDB demo -- GetSysValue s:Name
// Arguments use the syntax of rpc/cli_values.h. A failed call prints its
// status and text on stderr, ends the run and exits with 1; a connection
// problem exits with 2.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>
#include <string>
#include <vector>

#include "app/cli_session.h"
#include "app/command.h"
#include "app/packet_table.h"
#include "core/error.h"
#include "rpc/cli_values.h"
#include "rpc/client.h"

namespace quill::app {
namespace {

struct Invocation {
  rpc::ClientOptions connection;
  bool raw = false;  // data packets as bytes, not as tables
  std::vector<std::vector<std::string>> calls;  // method, then its arguments
};

// Reads the connection options; the rest are the calls.
std::optional<Invocation> parse(int argc, char** argv) {
  Invocation inv;
  int i = 1;
  for (; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--raw")) {
      inv.raw = true;
      continue;
    }
    bool malformed = false;
    if (!readConnectionOption(argc, argv, i, inv.connection, malformed)) break;
    if (malformed) return std::nullopt;
  }
  if (!finishConnectionOptions(inv.connection)) return std::nullopt;
  inv.calls.emplace_back();
  for (; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) {
      inv.calls.emplace_back();
      continue;
    }
    inv.calls.back().push_back(argv[i]);
  }
  return inv;
}

bool isDispid(const std::string& s) {
  return !s.empty() && s.find_first_not_of("-0123456789") == std::string::npos;
}

const rpc::RemoteMethod* findMethod(const std::vector<rpc::RemoteMethod>& methods, const std::string& name) {
  for (const auto& m : methods) {
    if (isDispid(name) ? m.dispid == std::atoi(name.c_str()) : strcasecmp(m.name.c_str(), name.c_str()) == 0)
      return &m;
  }
  return nullptr;
}

void printValue(const std::string& label, const Variant& value, bool raw) {
  if (!raw) {
    if (std::optional<std::string> table = packetTable(value, "    ")) {
      std::printf("  %s =\n%s", label.c_str(), table->c_str());
      return;
    }
  }
  std::printf("  %s = %s\n", label.c_str(), rpc::formatCliValue(value).c_str());
}

void printResult(const std::string& method, const rpc::CallResult& r, const rpc::RemoteMethod* known, bool raw) {
  std::printf("%s: ok\n", method.c_str());
  if (!r.valuesDecoded) {
    std::printf("  result = %s\n",
                rpc::renderMessagePack(reinterpret_cast<const uint8_t*>(r.rawResult.data()), r.rawResult.size()).c_str());
    return;
  }
  std::vector<std::string> labels;
  if (known) {
    for (const auto& [name, dir] : known->params)
      if (dir == "out" || dir == "inout") labels.push_back(name);
  }
  for (size_t i = 0; i < r.values.size(); ++i) {
    if (i == 0) {
      if (known && !known->hasRetval) continue;
      printValue("result", r.values[0], raw);
      continue;
    }
    std::string label = i - 1 < labels.size() ? labels[i - 1] : "out" + std::to_string(i);
    printValue(label, r.values[i], raw);
  }
}

// Built before this file registers the command (same translation unit, in
// order); kConnectionHelp is a constant.
const std::string kCallHelp =
    std::string(
        "One connection is one server object: the calls separated by -- run on it one after\n"
        "another. Options:\n"
        "  --raw         data packets as their bytes (hex:...), not as tables\n") +
    kConnectionHelp +
    "METHOD is a name (any letter case) or a DISPID. ARG forms:\n"
    "  42 -7 (long)  1.5 (double)  true false null empty  text or \"text\" or s:42 (BSTR)\n"
    "  i1: i2: i: ui1: ui2: ui4: i8: ui8: r4: r8: cy: bool: date:yyyy-mm-dd hex:00ff\n"
    "  [1, \"a b\", [null]] (array)\n"
    "Out parameters may be left out; results print in the same syntax, data packets as\n"
    "tables. A client calls ConnectDB first, then ChangeDB (the account set) and Login.\n"
    "Exit status: 0 all calls succeeded, 1 a call failed (or Login refused), 2 no connection.\n";

int callUsage() {
  std::fprintf(stderr, "usage: quill call [options] METHOD [ARG...] [-- METHOD [ARG...]]...\n\n%s", kCallHelp.c_str());
  return 2;
}

// Login answers false without a reason; what can cause it is said here.
int loginRefused() {
  std::fprintf(stderr,
               "Login: refused: the operator or the password is wrong, or no account set is open "
               "(ConnectDB and ChangeDB come first, on the same connection)\n");
  return 1;
}

int runCall(int argc, char** argv) {
  auto inv = parse(argc, argv);
  if (!inv || inv->calls.front().empty()) return callUsage();
  try {
    rpc::Client client(inv->connection);
    std::optional<std::vector<rpc::RemoteMethod>> methods;
    for (const auto& call : inv->calls) {
      if (call.empty()) return callUsage();
      const std::string& method = call[0];
      std::vector<Variant> args;
      for (size_t i = 1; i < call.size(); ++i) args.push_back(rpc::parseCliValue(call[i]));
      rpc::CallResult r = isDispid(method) ? client.call(std::atoi(method.c_str()), args) : client.call(method, args);
      if (!r.ok) return printFailure(method, r);
      if (!methods && method[0] != '$') {
        // Parameter names label the results; without them, positions do.
        rpc::CallResult t = client.call("$typelib");
        methods = t.ok ? rpc::methodsOfTypelib(t.rawResult) : std::vector<rpc::RemoteMethod>{};
      }
      printResult(method, r, methods ? findMethod(*methods, method) : nullptr, inv->raw);
      if (strcasecmp(method.c_str(), "Login") == 0 && !r.values.empty() &&
          r.values[0].type() == VarType::Bool && !r.values[0].rawBool())
        return loginRefused();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill: %s\n", e.what());
    return 2;
  }
  return 0;
}

int runTypelib(int argc, char** argv) {
  auto inv = parse(argc, argv);
  if (!inv || !inv->calls.front().empty() || inv->calls.size() > 1) {
    std::fprintf(stderr, "usage: quill typelib [options]\n%s", kConnectionHelp);
    return 2;
  }
  try {
    rpc::Client client(inv->connection);
    rpc::CallResult r = client.call("$typelib");
    if (!r.ok) return printFailure("$typelib", r);
    rpc::Reader reader(reinterpret_cast<const uint8_t*>(r.rawResult.data()), r.rawResult.size());
    if (reader.readArrayHeader() < 1) throw QuillError("Empty answer");
    std::printf("%s\n", rpc::renderMessagePack(reader.position(), reader.remaining()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill: %s\n", e.what());
    return 2;
  }
  return 0;
}

}  // namespace

QUILL_COMMAND_HELP("call",
                   "call [--raw] [--host H] [--port P] [--tls] [--cert F --key K] METHOD ARG... [-- METHOD ARG...]",
                   runCall, kCallHelp.c_str());
QUILL_COMMAND("typelib", "typelib [--host H] [--port P] [--tls] [--cert F --key K]: the server's interface",
              runTypelib);

}  // namespace quill::app
