#pragma once
// The parameters of a data-layer component seen as the parameter-array
// conversions expect them (packet::ProcParams), and the client's list
// assigned to them by name.
//
// Used on the thread that owns the component.

#include <vector>

#include "core/variant.h"
#include "db/parameters.h"
#include "packet/param_array.h"

namespace quill::provider {

// A view; the parameters must outlive it. Setters convert as
// db::Parameter does and throw QuillError when a value, a data type code
// (0 to 37) or a direction code (0 to 4) does not fit.
class ParametersView : public packet::ProcParams {
 public:
  explicit ParametersView(db::Parameters& params) : params_(params) {}

  size_t count() const override { return params_.count(); }
  std::string name(size_t position) const override { return params_[position].name(); }
  Variant value(size_t position) const override { return params_[position].value(); }
  int dataType(size_t position) const override { return static_cast<int>(params_[position].dataType()); }
  int direction(size_t position) const override { return static_cast<int>(params_[position].direction()); }
  void setValue(size_t position, const Variant& value) override { params_[position].setValue(value); }
  void setDataType(size_t position, int dataType) override;
  void setDirection(size_t position, int direction) override;

 private:
  db::Parameters& params_;
};

// ProcParamsToArray over the parameters: every one, position 0 included;
// Null when there is none.
Variant paramsToArray(const db::Parameters& params);

// Gives each parameter that the client's entries name (letter case
// ignored) that entry's value; the return value is never assigned and
// entries that name no parameter are ignored. A value that does not
// convert throws the data layer's QuillError.
void assignByName(const std::vector<packet::ParamEntry>& entries, db::Parameters& params);

}  // namespace quill::provider
