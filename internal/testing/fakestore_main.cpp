// fakestore: serves one fake world store on 127.0.0.1 for end-to-end runs.
//
//   fakestore [port]      prints the store's address, serves until SIGINT or SIGTERM
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/fake_packs.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"

int main(int argc, char** argv) {
  int port = 0;
  if (argc > 2 ||
      (argc == 2 && std::string(argv[1]).find_first_not_of("0123456789") != std::string::npos)) {
    std::fprintf(stderr, "usage: fakestore [port]\n");
    return 2;
  }
  if (argc == 2) port = std::atoi(argv[1]);

  // Block the signals before the server's threads start, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testkit::FakeStore store;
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
