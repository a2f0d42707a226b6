// fakestore: serves one fake world store on 127.0.0.1 for end-to-end runs.
//
//   fakestore [--accounts FILE] [port]
//
// Prints the store's address and serves until SIGINT or SIGTERM. FILE lists
// the accounts the store knows (a JSON list of {"token", "name"} with
// optional "id" and "gameToken"); without it anyone is the default account.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file.h"
#include "testing/fake_packs.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string accounts;
  bool bad = false, have_port = false;
  for (int i = 1; i < argc && !bad; i++) {
    std::string arg = argv[i];
    if (arg == "--accounts" && i + 1 < argc && accounts.empty()) {
      accounts = argv[++i];
      bad = accounts.empty();
    } else if (!have_port && !arg.empty() && arg.size() <= 5 &&
               arg.find_first_not_of("0123456789") == std::string::npos) {
      port = std::atoi(arg.c_str());
      have_port = true;
    } else {
      bad = true;
    }
  }
  if (bad) {
    std::fprintf(stderr, "usage: fakestore [--accounts FILE] [port]\n");
    return 2;
  }

  // Block the signals before the server's threads start, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testkit::FakeStore store;
  if (!accounts.empty()) {
    base::Result<std::string> text = base::ReadFile(accounts);
    base::Error err = text ? store.AddAccounts(*text) : text.error();
    if (!err.ok()) {
      std::fprintf(stderr, "fakestore: %s: %s\n", accounts.c_str(), err.text().c_str());
      return 1;
    }
  }
  testkit::FakeVersions versions(store);                      // saving and fetching too
  testkit::UsePackCodec(store, {.only_when_smaller = true});  // changes travel as packs
  if (base::Error err = store.Start(port); !err.ok()) {
    std::fprintf(stderr, "fakestore: %s\n", err.text().c_str());
    return 1;
  }
  std::printf("%s\n", store.url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
