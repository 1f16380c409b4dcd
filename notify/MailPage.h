#pragma once
// The HTML page of a notification e-mail: three fixed XHTML documents (green, yellow, red), each
// one line, used as format strings, plus the maker's web addresses the pages and the learn-more
// buttons link to.
#include <QString>
#include <QStringList>

#include <cstdint>

namespace MailPage {

// The maker's addresses. Paths and page names are fixed by the pages' links.
inline constexpr const char* kProductSiteHost = "www.corvane.com";
inline constexpr const char* kProductSiteURL = "https://www.corvane.com/";
inline constexpr const char* kSupportPageURL = "https://www.corvane.com/support/";
inline constexpr const char* kTechnicalSupportContactURL = "https://www.corvane.com/support/contact/";
inline constexpr const char* kLegalPageURL = "https://www.corvane.com/about/legal/";
inline constexpr const char* kPrivacyPolicyPageURL = "https://www.corvane.com/about/privacy-policy/";
inline constexpr const char* kShortLinkBaseURL = "https://go.corvane.com";
inline constexpr const char* kNotificationPagesURL = "https://go.corvane.com/corvane/notifications/";
inline constexpr const char* kEmailNotificationHelpURL = "https://go.corvane.com/corvane/help/emailnotifications";
inline constexpr const char* kArticleCategoryURL = "https://support.corvane.com/article-categories/corvane/";
inline constexpr const char* kImageBaseURL = "https://images.corvane.com/email/";
inline constexpr const char* kLogoImageName = "corvane-logo.png";
inline constexpr const char* kPostalAddress = "Corvane Systems, 1200 Harbor Way, Suite 300, Portland, OR 97209, USA";

enum class Variant { Green, Yellow, Red };

// 2 (warning) is yellow, 3 (error) red, every other state green.
Variant VariantForStatusDisplayState(int32_t statusDisplayState);

// The page's format string: "%@" takes the next argument, "%%" is a literal "%".
// Arguments: green 7 (support, chat, header, message, terms, privacy, unsubscribe); yellow 9
// (support, chat, header, message, learn-more address, learn-more text, terms, privacy,
// unsubscribe); red 10 (as yellow, with the support button's text before terms).
const QString& PageFormat(Variant variant);
int ArgumentCount(Variant variant);

// Fills a format string in one pass: each "%@" takes the next argument (an empty text once they
// run out), "%%" becomes "%"; inserted arguments are never read as format text.
QString FillFormat(const QString& format, const QStringList& arguments);

} // namespace MailPage
