#include <cctype>
#include <cstring>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "pmc/pmc_internal.h"

namespace pmc {

namespace {

const base::Error kNoAccount = base::Error::New("sign-in ended without an account");

bool Ignored(std::string_view kind) {
  return kind == "jvm_args" || kind == "loaded_class_files" || kind == "loaded_libraries";
}

// A decimal number of up to 18 digits; anything else reads as 0.
int64_t Number(const char* p, const char* end) {
  if (p == end || end - p > 18) return 0;
  int64_t n = 0;
  for (; p < end; p++) {
    unsigned d = static_cast<unsigned char>(*p) - '0';
    if (d > 9) return 0;
    n = n * 10 + d;
  }
  return n;
}

// "done/all" as two numbers.
std::pair<int64_t, int64_t> Pair(std::string_view s) {
  const char* begin = s.data();
  const char* end = begin + s.size();
  const char* slash = static_cast<const char*>(memchr(begin, '/', s.size()));
  if (!slash) return {Number(begin, end), 0};
  return {Number(begin, slash), Number(slash + 1, end)};
}

// 32 hexadecimal digits, either case, once the dashes are gone.
bool LooksLikeUUID(std::string_view s) {
  size_t digits = 0;
  for (char c : s) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits++;
  }
  return digits == 32;
}

// Account files are small; a cap keeps a runaway one from filling memory.
constexpr size_t kAccountFileLimit = 4 << 20;

}  // namespace

base::Result<std::string> PMC::Install(const base::Context& ctx, const std::string& target,
                                       const std::string& gameDir, const Progress& progress) const {
  RETURN_IF_ERROR(base::MakeDirs(gameDir));
  RETURN_IF_ERROR(base::MakeDirs(MainDir));
  std::string java;
  base::Error err =
      run(ctx, *this, {"start", "--dry", "--jvm-policy", "mojang", "--mc-dir", gameDir, target},
          [&](const Event& ev) {
            if (ev.kind == "download") {
              if (ev.fields.size() >= 2 && progress) {
                auto [files, files_all] = Pair(ev.fields[0]);
                auto [bytes, bytes_all] = Pair(ev.fields[1]);
                progress(files, files_all, bytes, bytes_all);
              }
              return;
            }
            if (Ignored(ev.kind)) return;
            if (ev.kind == "loaded_jvm" && !ev.fields.empty()) java = ev.fields[0];
            logf(*this, "pmc install: %s %s", std::string(ev.kind).c_str(),
                 shortText(Joined(ev.fields)).c_str());
          });
  if (!err.ok()) return base::Fail(err);
  return java;
}

base::Result<std::vector<Account>> PMC::ListAccounts(const base::Context& ctx) const {
  std::vector<Account> accounts;
  if (auto info = base::Stat(Accounts); !info && info.error().IsNotExist()) return accounts;
  IGNORE_ERROR(base::MakeDirs(MainDir));
  bool heading = true;
  base::Error err = run(ctx, *this, {"auth", "list"}, [&](const Event& ev) {
    if (ev.kind == "sep") {
      heading = false;
    } else if (ev.kind == "row" && !heading && ev.fields.size() >= 2) {
      accounts.push_back(Account{std::string(ev.fields[0]), std::string(ev.fields[1])});
    }
  });
  if (!err.ok()) return base::Fail(err);
  return accounts;
}

std::unique_ptr<Login> PMC::Login(const base::Context& ctx) const {
  std::unique_ptr<pmc::Login> login(new pmc::Login(ctx.WithCancel()));
  IGNORE_ERROR(base::MakeDirs(MainDir));
  IGNORE_ERROR(base::MakeDirs(base::DirName(Accounts)));
  std::vector<std::string> args;
  if (!AzureAppID.empty()) args = {"--msa-azure-app-id", AzureAppID};
  args.insert(args.end(), {"auth", "login", "--no-browser"});
  pmc::Login* l = login.get();
  login->task_ = base::Task([p = *this, args = std::move(args), l] {
    bool sent = false, signed_in = false;
    Account account;
    base::Error err = run(l->ctx_, p, args, [&](const Event& ev) {
      // The log carries no tokens: only the kind, the code and the account.
      std::string shown;
      if (ev.kind == "auth_device_code" && ev.fields.size() >= 2) {
        shown = Joined({ev.fields[0], ev.fields[1]});
        if (!sent) l->Code.Put(DeviceCode{std::string(ev.fields[0]), std::string(ev.fields[1])});
        sent = true;
      } else if (ev.kind == "auth_account_authenticated") {
        signed_in = true;
        bool named = false;
        for (std::string_view f : ev.fields) {
          if (LooksLikeUUID(f)) {
            account.UUID = f;
          } else if (!named) {
            account.Name = f;
            named = true;
          }
        }
        shown = account.Name + " " + account.UUID;
      }
      if (shown.empty()) {
        logf(p, "pmc login: %s", shortText(ev.kind).c_str());
      } else {
        logf(p, "pmc login: %s %s", std::string(ev.kind).c_str(), shortText(shown).c_str());
      }
    });
    if (err.ok() && !signed_in) err = kNoAccount;
    if (l->ctx_.Done() && !err.ok()) err = l->ctx_.Err();
    l->Done.Put(LoginResult{account, err});
    l->ctx_.Cancel();
  });
  return login;
}

Login::~Login() {
  Cancel();
  task_.Join();
}

void Login::Cancel() { ctx_.Cancel(); }

base::Result<std::string> PMC::AccessToken(const std::string& name) const {
  ASSIGN_OR_RETURN(std::string text, base::ReadFile(Accounts, kAccountFileLimit));
  auto json = base::ParseJson(text);
  // The parser's message quotes the text where it stopped, which may be a
  // piece of a token: say only where.
  if (!json) return base::Fail(base::Errorf("%s: not JSON", Accounts.c_str()));
  if (!json->is_object()) return base::Fail(base::Errorf("%s: not an object", Accounts.c_str()));
  const base::Json* list = base::Field(*json, "accounts");
  if (list && !list->is_array() && !list->is_null())
    return base::Fail(base::Errorf("%s: accounts is not a list", Accounts.c_str()));
  std::string wanted = base::ToLowerASCII(name);
  if (list && list->is_array()) {
    for (const base::Json& entry : *list) {
      if (!entry.is_object()) continue;
      std::string token = base::GetString(entry, "access_token");
      if (!token.empty() && base::ToLowerASCII(base::GetString(entry, "username")) == wanted)
        return token;
    }
  }
  return base::Fail(base::Error::New("no saved sign-in for " + name));
}

base::Error PMC::Refresh(const base::Context& ctx, const std::string& name) const {
  return run(ctx, *this, {"auth", "refresh", name}, nullptr);
}

}  // namespace pmc
