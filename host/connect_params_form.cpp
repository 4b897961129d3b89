#include "host/connect_params_form.h"

#include "settings/config.h"

namespace quill {

void TfrmConnectParams::onShow() { setPosition(configIntSetting(kKeyCommandTimeout, 30)); }

void TfrmConnectParams::setPosition(int value) {
  position_ = value < kTimeoutMin ? kTimeoutMin : value > kTimeoutMax ? kTimeoutMax : value;
}

void TfrmConnectParams::confirm() const { writeConfigKey(kKeyCommandTimeout, std::to_string(position_)); }

}  // namespace quill
