// quill_acctgen: writes the T-SQL script that fills an account set made by
// the account scripts with a generated clothing and footwear business
// (batches separated by GO lines), and prints what it made on stderr.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "core/error.h"
#include "sql/account_generator.h"

namespace {

// The options accepted by the parsing loop in main. The text is printed after any argument error.
const char* kUsage =
    "usage: quill_acctgen [--products N] [--customers N] [--suppliers N] [--shops N]\n"
    "                     [--employees N] [--vip-cards N] [--bills N] [--months N]\n"
    "                     [--anchor yyyy-mm-dd] [--start-value N] [--no-barcodes] [--out FILE]";

// Accepts only text that strtol consumes completely, with values from 0 to 2000000000. An empty
// string, "12x" or "-1" throws a QuillError naming the option, which main reports with the usage
// text.
int intValue(const std::string& name, const std::string& text) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0 || v > 2000000000L) {
    throw quill::QuillError("bad value for " + name + ": " + text);
  }
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  quill::sql::AccountSetOptions options;
  std::string outPath;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      // Takes the next argument as this option's value and advances i, so the loop does not treat
      // that value as an option. It throws when the option is the last argument.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw quill::QuillError(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--products") options.products = intValue(arg, value());
      else if (arg == "--customers") options.customers = intValue(arg, value());
      else if (arg == "--suppliers") options.suppliers = intValue(arg, value());
      else if (arg == "--shops") options.shops = intValue(arg, value());
      else if (arg == "--employees") options.employees = intValue(arg, value());
      else if (arg == "--vip-cards") options.vipCards = intValue(arg, value());
      else if (arg == "--bills") options.bills = intValue(arg, value());
      else if (arg == "--months") options.months = intValue(arg, value());
      else if (arg == "--anchor") options.anchorDate = value();
      else if (arg == "--start-value") options.startValue = std::strtoull(value().c_str(), nullptr, 10);
      else if (arg == "--no-barcodes") options.barcodes = false;
      else if (arg == "--out") outPath = value();
      else throw quill::QuillError("unknown argument '" + arg + "'");
    }
  } catch (const quill::QuillError& e) {
    // Argument errors exit with 2. Failures while opening the output file or writing the script
    // exit with 1.
    std::fprintf(stderr, "quill_acctgen: %s\n%s\n", e.what(), kUsage);
    return 2;
  }

  std::ofstream file;
  if (!outPath.empty()) {
    // Binary mode writes the CR LF line ends of the batches unchanged. trunc replaces any existing
    // file.
    file.open(outPath, std::ios::binary | std::ios::trunc);
    if (!file) {
      std::fprintf(stderr, "quill_acctgen: cannot write %s\n", outPath.c_str());
      return 1;
    }
  }
  // Without --out the script goes to stdout, leaving stderr for the summary and the errors.
  std::ostream& out = outPath.empty() ? std::cout : file;
  try {
    quill::sql::AccountSetSummary s = quill::sql::generateAccountSet(
        options, [&out](const std::string& batch) { out << batch << "GO\r\n"; });
    out.flush();
    // Stream errors may only surface at the flush, so the state is checked afterwards and turned
    // into an error reported by the handler below.
    if (!out) throw quill::QuillError("write failed");
    std::fprintf(stderr,
                 "products=%d customers=%d suppliers=%d warehouses=%d vipcards=%d bills=%d posted=%d "
                 "orders=%d drafts=%d rows=%d uniquecodes=%d\n",
                 s.products, s.customers, s.suppliers, s.warehouses, s.vipCards, s.bills, s.postedBills,
                 s.orders, s.drafts, s.billRows, s.uniqueCodes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill_acctgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
