#include "web/url.h"

#include <curl/curl.h>

#include <memory>

#include "base/strings.h"

namespace web {
namespace {

struct FreeUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part of the address, or empty when it has none.
std::string Part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

base::Result<Url> ParseUrl(std::string_view text) {
  std::unique_ptr<CURLU, FreeUrl> u(curl_url());
  if (!u) return base::Fail(base::Error::New("url: out of memory"));
  std::string copy(text);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
    return base::Fail(base::Errorf("url %s: %s", base::Quote(text).c_str(), curl_url_strerror(rc)));
  }
  Url out;
  out.scheme = base::ToLowerASCII(Part(u.get(), CURLUPART_SCHEME));
  out.host = base::ToLowerASCII(Part(u.get(), CURLUPART_HOST));
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  out.port = Part(u.get(), CURLUPART_PORT);
  out.path = Part(u.get(), CURLUPART_PATH);
  if (out.path.empty()) out.path = "/";
  if (std::string query = Part(u.get(), CURLUPART_QUERY); !query.empty()) {
    out.path += "?" + query;
  }
  if (out.host.empty()) {
    return base::Fail(base::Errorf("url %s: no host", base::Quote(text).c_str()));
  }
  return out;
}

}  // namespace web
