#pragma once
// The description of a dispatch interface: methods with their DISPIDs,
// parameters (name, type, direction) and retval type, plus the enumerations
// and identity of the type library. The server declares its interface once
// with these types; the same table drives dispatch and the `$typelib` call.
//
// All of it is immutable after construction; any thread may read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/variant.h"

namespace quill::rpc {

enum class ParamDir { In, Out, InOut, InRef };  // InRef: an [in] by-reference input
const char* paramDirName(ParamDir dir);        // "in", "out", "inout", "in_ref"

// A parameter or retval type: its type-library name and the VARIANT type an
// argument is converted to (Empty for VARIANT, which is passed unchanged).
struct TypeDecl {
  const char* name;
  VarType varType;
  bool isVariant() const { return varType == VarType::Empty; }
};

inline constexpr TypeDecl kBStr{"BSTR", VarType::BStr};
inline constexpr TypeDecl kLong{"long", VarType::I4};
inline constexpr TypeDecl kBool{"VARIANT_BOOL", VarType::Bool};
inline constexpr TypeDecl kDate{"DATE", VarType::Date};
inline constexpr TypeDecl kVariantType{"VARIANT", VarType::Empty};
// An enumeration travels as its 32-bit value.
inline constexpr TypeDecl enumType(const char* name) { return {name, VarType::I4}; }

struct ParamDecl {
  const char* name;
  TypeDecl type;
  ParamDir dir;
  bool sentBack() const { return dir == ParamDir::Out || dir == ParamDir::InOut; }
  bool isInput() const { return dir != ParamDir::Out; }
};

inline constexpr ParamDecl in(const char* name, TypeDecl type) { return {name, type, ParamDir::In}; }
inline constexpr ParamDecl out(const char* name, TypeDecl type) { return {name, type, ParamDir::Out}; }
inline constexpr ParamDecl inOut(const char* name, TypeDecl type) { return {name, type, ParamDir::InOut}; }
inline constexpr ParamDecl inRef(const char* name, TypeDecl type) { return {name, type, ParamDir::InRef}; }

struct MethodDecl {
  std::string name;
  int32_t dispid;
  std::vector<ParamDecl> params;
  std::optional<TypeDecl> retval;
};

struct EnumDecl {
  std::string name;
  std::vector<std::pair<std::string, int32_t>> members;
};

struct TypeLibrary {
  std::string library;
  std::string version;
  std::string libid;
  std::string clsid;
  std::string iid;
  std::string progid;
  std::string coclassHelp;
  std::string interfaceHelp;
  std::vector<MethodDecl> methods;  // vtable order
  std::vector<EnumDecl> enums;
};

// The `$typelib` answer: one MessagePack map as the protocol lays it out.
std::string encodeTypeLibrary(const TypeLibrary& library);

}  // namespace quill::rpc
