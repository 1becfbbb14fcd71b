#pragma once
// The links the composers hand to the desktop: a mailto: link (RFC 6068) for
// a mail, a service's public web share page for a post. Every value is
// percent-encoded as UTF-8 bytes; only RFC 3986's unreserved characters
// (A-Z a-z 0-9 - . _ ~) stay as they are.

#include <string>
#include <string_view>
#include <vector>

namespace components {

// Percent-encodes everything but the unreserved characters and `keep`.
std::string percentEncode(std::string_view text, std::string_view keep = {});
// The bytes behind a percent-encoded text; a broken escape stays as written.
std::string percentDecode(std::string_view text);

// mailto:<to>[,<to>...]?subject=...&body=... (absent parts left out). Line
// breaks in the body go as %0D%0A, as RFC 6068 asks; a mail program turns
// them back into its own line ends, so the body arrives as it was written.
std::string mailtoLink(const std::vector<std::string>& recipients, std::string_view subject, std::string_view body);

// Services that can be shared to.
extern const char* const kServiceTypeTwitter;   // "com.apple.social.twitter"
extern const char* const kServiceTypeFacebook;  // "com.apple.social.facebook"

// The service's share page with the text and the links; empty for an unknown service.
//   Twitter:  https://twitter.com/intent/tweet?text=<text>&url=<first link>
//   Facebook: https://www.facebook.com/sharer/sharer.php?u=<first link>&quote=<text>
// Further links are appended to the text, each after a space.
std::string shareLink(std::string_view serviceType, std::string_view text, const std::vector<std::string>& urls);

} // namespace components
