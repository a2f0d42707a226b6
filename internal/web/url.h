// Addresses taken apart by libcurl's own parser, so that a check made on the
// parts holds for the request that libcurl later makes from the same text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace web {

struct Url {
  std::string scheme;  // lower case: "https"
  std::string host;    // lower case, without brackets or user name: "example.org"
  std::string port;    // as written; empty when the address gives none
  std::string path;    // "/" at least, with "?" and the query when there is one
};

// Fails for text that is not an absolute address with a scheme libcurl
// fetches and a host.
base::Result<Url> ParseUrl(std::string_view text);

}  // namespace web
