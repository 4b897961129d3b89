#pragma once
// The enumerations of the type library Quillfzs, with their 32-bit values.

#include <vector>

#include "rpc/type_library.h"

namespace quill {

// enProcessMode, enSaveType, enSubjectType, enSelectBaseType, enLoadType.
std::vector<rpc::EnumDecl> interfaceEnums();

}  // namespace quill
