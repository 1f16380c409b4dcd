#pragma once
// Mail providers whose login refusals are told apart, recognised by the end of the server name,
// and the FAQ page the error lines point to.
#include "platform/Identity.h"

namespace MailProviders {

inline constexpr const char* kGoogleMailDomain = "gmail.com";
inline constexpr const char* kAppleMailDomain = "me.com";
inline constexpr const char* kYahooMailDomain = "yahoo.com";
inline constexpr const char* kMicrosoftMailDomain = "outlook.com";
inline constexpr const char* kEmailFAQPath = "/pages/support/faq/faq_email_issues.html";

} // namespace MailProviders
