/*
 * Dispatch logic for one declared interface, kept out of the MethodTable template. The constructor
 * indexes the library's methods by name and by DISPID. At dispatch time the template calls
 * answerBuiltin, then find (failUnknown when it returns -1), then prepareArgs, then the bound
 * function, then collectResults, with failFromCurrentException for anything the function throws.
 * checkBinding runs only while a table is built. After that all state is read-only and is shared
 * by every dispatch.
 */
#include "rpc/method_table.h"

#include <new>

#include "core/ini_file.h"

namespace quill::rpc {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000Eu);

}  // namespace

// Folds each byte through lower() before mixing it in, XOR then multiply, so "GetX" and "getx"
// hash alike, as CaseInsensitiveEqual needs. Only ASCII letters fold.
size_t CaseInsensitiveHash::operator()(std::string_view s) const noexcept {
  size_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(lower(c))) * 1099511628211ull;
  return h;
}

bool CaseInsensitiveEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  return equalsNoCase(a, b);
}

// The byName_ keys are string_views into library.methods, so the library must outlive the index.
// Names are compared without regard to case, so "Open" and "OPEN" count as duplicates and throw.
DispatchIndex::DispatchIndex(const TypeLibrary& library)
    : library_(&library), typelib_(encodeTypeLibrary(library)) {
  for (size_t i = 0; i < library.methods.size(); ++i) {
    const MethodDecl& m = library.methods[i];
    if (!byName_.emplace(m.name, static_cast<int>(i)).second)
      throw std::logic_error("method table: duplicate name " + m.name);
    if (!byDispid_.emplace(m.dispid, static_cast<int>(i)).second)
      throw std::logic_error("method table: duplicate DISPID of " + m.name);
  }
}

// byName selects which map is searched. A DISPID request never matches by name, and a name request
// never matches by DISPID.
int DispatchIndex::find(const Request& request) const {
  if (request.byName) {
    auto it = byName_.find(request.methodName);
    return it == byName_.end() ? -1 : it->second;
  }
  auto it = byDispid_.find(request.dispid);
  return it == byDispid_.end() ? -1 : it->second;
}

bool DispatchIndex::answerBuiltin(const Request& request, Response& response) const {
  // Only names starting with '$' are checked. A '$' name other than the two built-ins returns
  // false and goes on to the ordinary lookup.
  if (!request.byName || request.methodName.empty() || request.methodName[0] != '$') return false;
  CaseInsensitiveEqual eq;
  if (eq(request.methodName, "$ping")) {
    response.values.assign(1, Variant::null());
    return true;
  }
  if (eq(request.methodName, "$typelib")) {
    response.values.clear();
    // The encoded library is built once in the constructor and handed out whole as the raw retval,
    // with no values.
    response.rawRetval = typelib_;
    return true;
  }
  return false;
}

void DispatchIndex::failUnknown(const Request& request, Response& response) const {
  std::string what = request.byName ? "Unknown name: " + request.methodName
                                    : "Unknown DISPID: " + std::to_string(request.dispid);
  response.fail(kDispEUnknownName, std::move(what), library_->progid);
}

bool DispatchIndex::prepareArgs(int index, Request& request, Response& response) const {
  const MethodDecl& m = library_->methods[static_cast<size_t>(index)];
  std::vector<Variant>& args = request.params;
  // Fewer arguments than declared are allowed; the resize below pads them with empty Variants.
  if (args.size() > m.params.size()) {
    response.fail(kDispEBadParamCount,
                  "Bad parameter count: " + m.name + " takes " + std::to_string(m.params.size()) +
                      ", " + std::to_string(args.size()) + " given",
                  library_->progid);
    return false;
  }
  auto mismatch = [&](size_t i, const std::string& why) {
    std::string text = "Type mismatch in parameter ";
    text.append(std::to_string(i + 1)).append(" (").append(m.params[i].name).append(") of ").append(m.name);
    // Adds the converter's own text only when it says more than the bare phrase, e.g. "Type
    // mismatch in parameter 2 (Count) of Open: overflow".
    if (why != "Type mismatch") text.append(": ").append(why);
    response.fail(kDispETypeMismatch, std::move(text), library_->progid);
    return false;
  };
  // A fault flagged while decoding counts only if it hit an input parameter; one on a pure out
  // slot is dropped, since that slot is cleared anyway.
  if (request.badParam >= 0 && static_cast<size_t>(request.badParam) < m.params.size() &&
      m.params[static_cast<size_t>(request.badParam)].isInput())
    return mismatch(static_cast<size_t>(request.badParam), request.badParamReason);
  args.resize(m.params.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const ParamDecl& p = m.params[i];
    if (!p.isInput()) {
      args[i] = Variant();  // pure out: whatever came is ignored
      continue;
    }
    // VARIANT parameters and arguments already of the declared type pass through unconverted.
    if (p.type.isVariant() || args[i].type() == p.type.varType) continue;
    try {
      args[i] = args[i].changeType(p.type.varType);
    } catch (const QuillError& e) {
      return mismatch(i, e.what());
    }
  }
  return true;
}

void DispatchIndex::collectResults(int index, std::vector<Variant>& args, Variant& retval,
                                   Response& response) const {
  const MethodDecl& m = library_->methods[static_cast<size_t>(index)];
  response.values.clear();
  // Slot 0 is always the retval, null when none is declared. Sent-back parameters follow in
  // declaration order.
  response.values.push_back(m.retval ? std::move(retval) : Variant::null());
  for (size_t i = 0; i < m.params.size(); ++i)
    if (m.params[i].sentBack()) response.values.push_back(std::move(args[i]));
}

void DispatchIndex::failFromCurrentException(Response& response) const {
  // Must be called from inside a catch handler, since it rethrows the exception in flight to sort
  // it. bad_alloc is caught before std::exception, which would otherwise take it.
  try {
    throw;
  } catch (const QuillError& e) {
    response.fail(e.hresult(), e.what(), library_->progid);
  } catch (const std::bad_alloc&) {
    response.fail(kEOutOfMemory, "Out of memory", library_->progid);
  } catch (const std::exception& e) {
    response.fail(kEUnexpected, e.what(), library_->progid);
  } catch (...) {
    response.fail(kEUnexpected, "Unexpected error", library_->progid);
  }
}

void DispatchIndex::checkBinding(int index, const std::vector<ArgShape>& shape, bool hasRetval,
                                 VarType retvalType) const {
  const MethodDecl& m = library_->methods[static_cast<size_t>(index)];
  auto fail = [&](const std::string& what) {
    throw std::logic_error("method table: " + m.name + ": " + what);
  };
  if (shape.size() != m.params.size()) fail("parameter count differs from its function");
  for (size_t i = 0; i < shape.size(); ++i) {
    const ParamDecl& p = m.params[i];
    // Compares by position: both the VarType and whether the slot is written back must equal the
    // declaration.
    if (shape[i].varType != p.type.varType) fail(std::string("type of ") + p.name);
    if (shape[i].byReference != p.sentBack()) fail(std::string("direction of ") + p.name);
  }
  if (hasRetval != m.retval.has_value()) fail("retval");
  if (m.retval && retvalType != m.retval->varType) fail("retval type");
}

}  // namespace quill::rpc
