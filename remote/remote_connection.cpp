/*
 * Holds the dialog's edit texts and check states. onShow() loads them from the settings, and
 * registerClicked() checks them and hands a DirectoryTarget to the view to run through
 * DirectoryExchange. registrationDone() then saves the edits and turns the result into the message
 * to show.
 */
#include "remote/remote_connection.h"

#include "core/encoding.h"
#include "remote/remote_settings.h"

namespace quill::remote {

void TfrmRemoteConnection::onShow() {
  RemoteSettings settings = readRemoteSettings();
  addressEdit = settings.address;
  serNameEdit = settings.alias;
  passwordEdit = settings.password;
  // The default is only shown; it is saved once a registration finishes.
  if (addressEdit.empty()) addressEdit = defaultDirectoryAddress();
  chkAuto_ = settings.autoConnect;
  internetBox_ = false;
}

void TfrmRemoteConnection::chkAutoClicked(bool checked) {
  chkAuto_ = checked;
  writeAutoConnect(checked);
}

std::variant<FormMessage, DirectoryTarget> TfrmRemoteConnection::registerClicked() const {
  // Counted in narrow-code-page bytes after conversion, so 12 bytes pass and 11 are refused.
  // Because this check comes first, an empty alias gets the too-short message.
  if (utf8ToNarrow(serNameEdit).size() <= kMinAliasBytesRefused)
    return FormMessage{kAliasTooShort, kPromptCaption, FormMessage::Icon::Error};
  if (addressEdit.empty() || serNameEdit.empty())
    return FormMessage{kNoRegistrationData, kPromptCaption, FormMessage::Icon::Error};
  return DirectoryTarget{addressEdit, serNameEdit, passwordEdit};
}

FormMessage TfrmRemoteConnection::registrationDone(const std::string& result) {
  FormMessage message = result.empty()
                            ? FormMessage{kRegisterFailedFromDialog, kPromptCaption, FormMessage::Icon::Error}
                            : FormMessage{result, kPromptCaption, FormMessage::Icon::Information};
  // Saved whatever the result, after the message has been chosen.
  writeRemoteSettings(addressEdit, serNameEdit, passwordEdit);
  return message;
}

}  // namespace quill::remote
