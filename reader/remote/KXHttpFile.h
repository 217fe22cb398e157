#pragma once
// Recordings where they are stored: a file name or an http(s):// URL, opened
// as one CReadOnlyFile. A URL is read with HTTP range requests behind the
// remote cache (KXFile.h): the file's size and validator (ETag, else
// Last-Modified) are taken from the first answer, and every later answer must
// carry the same, so a recording that changes on the server mid-read is an
// error, never a mix of two versions.
//
// Credentials come from the URL, ~/.netrc (or the file $NETRC names), or
// KXD_HTTP_USER and KXD_HTTP_PASSWORD, or a bearer token in KXD_HTTP_TOKEN;
// no message names them. TLS certificates are always verified (against the
// system's, or the bundle CURL_CA_BUNDLE names); redirects are followed to
// http(s) only. A server that stops sending for KXD_HTTP_TIMEOUT seconds
// (30) has failed the request; a 5xx answer or a dropped connection is tried
// again, KXD_HTTP_RETRIES times (4) with growing pauses.

#include <memory>
#include <string>

#include "platform/KXFile.h"

namespace kxd {

// Whether name is an http:// or https:// URL (the scheme in any case).
bool IsUrl(const std::string& name);
// name as messages show it: a URL without its user name and password.
std::string NameForMessages(const std::string& name);

// Throws CKXFailure kxCannotOpenFile with the reason when the server does not
// give the file's bytes by ranges. Reads of the file throw CSourceFailure.
std::unique_ptr<CReadOnlyFile> OpenUrl(const std::string& url);
// A URL as OpenUrl opens it, anything else as a file name (behind the file
// cache); throws CKXFailure kxCannotOpenFile "cannot open the file: ..." as
// the container's open of a name does.
std::unique_ptr<CReadOnlyFile> OpenLocation(const std::string& name);

}  // namespace kxd
