#pragma once
// Dispatch over one declared interface: finds the method by name (without
// regard to ASCII letter case) or DISPID, converts each argument to its
// declared type, runs the bound member function under an exception guard
// and builds [retval, out...]. Also answers `$ping` and `$typelib`.
//
// Failures, as the client sees them:
//   unknown name or DISPID              0x80020006
//   argument not convertible / a map    0x80020005
//   more arguments than declared        0x8002000E
//   QuillError from the method          its status and message
//   any other exception                 E_UNEXPECTED with its message
// The error source is the type library's ProgID.
//
// Built once (the constructor checks every binding against its declaration
// and throws std::logic_error on a mismatch), then read-only: any number of
// threads may dispatch at once, each on its own object.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "rpc/method_binding.h"
#include "rpc/type_library.h"
#include "rpc/wire.h"

namespace quill::rpc {

struct CaseInsensitiveHash {
  size_t operator()(std::string_view s) const noexcept;
};
struct CaseInsensitiveEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// The non-template half of MethodTable: lookup, conversion, error texts.
class DispatchIndex {
 public:
  explicit DispatchIndex(const TypeLibrary& library);

  // Index of the method, or -1.
  int find(const Request& request) const;
  const TypeLibrary& library() const { return *library_; }

  // Answers $ping / $typelib; false when the request names neither.
  bool answerBuiltin(const Request& request, Response& response) const;
  // Turns request.params into the argument slots of method `index`.
  // Returns false with `response` failed when that is not possible.
  bool prepareArgs(int index, Request& request, Response& response) const;
  // Moves retval and the out values into the response.
  void collectResults(int index, std::vector<Variant>& args, Variant& retval, Response& response) const;
  // Fails `response` from the exception in flight.
  void failFromCurrentException(Response& response) const;
  void failUnknown(const Request& request, Response& response) const;

  // Throws std::logic_error unless `shape` matches the method's declaration.
  void checkBinding(int index, const std::vector<ArgShape>& shape, bool hasRetval,
                    VarType retvalType) const;

 private:
  const TypeLibrary* library_;
  std::unordered_map<std::string_view, int, CaseInsensitiveHash, CaseInsensitiveEqual> byName_;
  std::unordered_map<int32_t, int> byDispid_;
  std::string typelib_;
};

template <class T>
class MethodTable {
 public:
  // `library.methods[i]` is served by `bound[i]`. The library must outlive
  // the table.
  MethodTable(const TypeLibrary& library, std::vector<BoundMethod<T>> bound)
      : index_(library), bound_(std::move(bound)) {
    if (bound_.size() != library.methods.size())
      throw std::logic_error("method table: one binding per method");
    for (size_t i = 0; i < bound_.size(); ++i)
      index_.checkBinding(static_cast<int>(i), bound_[i].shape, bound_[i].hasRetval,
                          bound_[i].retvalType);
  }

  const TypeLibrary& library() const { return index_.library(); }
  // Index of the method a request names in library().methods, or -1.
  int find(const Request& request) const { return index_.find(request); }

  void dispatch(T& object, Request& request, Response& response) const {
    if (index_.answerBuiltin(request, response)) return;
    int i = index_.find(request);
    if (i < 0) return index_.failUnknown(request, response);
    if (!index_.prepareArgs(i, request, response)) return;
    Variant retval;
    try {
      bound_[static_cast<size_t>(i)].invoke(object, request.params, retval);
    } catch (...) {
      index_.failFromCurrentException(response);
      return;
    }
    index_.collectResults(i, request.params, retval, response);
  }

 private:
  DispatchIndex index_;
  std::vector<BoundMethod<T>> bound_;
};

}  // namespace quill::rpc
