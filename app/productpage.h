#pragma once
// The maker's product web page, opened by the "Info" entry and by the link in
// the about box. Its address is the setting "productPageUrl". Pages open
// through QDesktopServices: the desktop's browser by default, while tests
// register their own handler for the scheme (QDesktopServices::setUrlHandler)
// and record the address instead; the about box's link takes the same road.

#include <QtCore/QUrl>

namespace productPage {

constexpr const char *kSettingKey = "productPageUrl";
constexpr const char *kDefaultUrl = "https://www.dorvik-audio.example/varnolith";

// The setting's address, or the default when it is unset or not an http(s) address.
QUrl url();

// Opens url(); false when nothing could take it.
bool open();

} // namespace productPage
