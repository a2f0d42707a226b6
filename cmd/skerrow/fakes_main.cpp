// skerrow_fakes: the program as tests run it, on loopback alone. Its hub
// runs the fake driver and the fake Modrinth (served in-process), and every
// other outside service it would call points at that fake too, where it
// finds nothing. Built for tests only; never shipped.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/endpoints.h"
#include "base/file.h"
#include "base/json.h"
#include "entry.h"
#include "testing/fake_modrinth.h"
#include "testing/fake_pack_releases.h"

int main(int argc, char** argv) {
  testkit::FakeModrinth modrinth;
  std::string driver;
  auto setup = [&](app::App& hub) {
    if (base::Error err = modrinth.Start(); !err.ok()) {
      std::fprintf(stderr, "skerrow_fakes: fake Modrinth: %s\n", err.text().c_str());
      std::exit(1);
    }
    testkit::AddPackReleases(modrinth);
    auto image = base::ReadFile(FAKEDRIVER_PROGRAM);
    if (!image) {
      std::fprintf(stderr, "skerrow_fakes: fake driver: %s\n", image.error().text().c_str());
      std::exit(1);
    }
    hub.DriverImage = std::move(*image);

    base::Json endpoints = app::ToJson(hub.Endpoints);
    for (auto& field : endpoints.items()) {
      const std::string address = field.value().get<std::string>();
      if (address.starts_with("http://") || address.starts_with("https://"))
        field.value() = modrinth.url() + "/nowhere";
    }
    hub.Endpoints = app::EndpointsFrom(endpoints);
    hub.Endpoints.Modrinth = modrinth.api();
    hub.Endpoints.FabricMeta = modrinth.fabric_meta();
    hub.Endpoints.NeoForgeMaven = modrinth.neoforge_maven();
    hub.Endpoints.ModBase = modrinth.mod_base();
  };
  return skerrow::Main(argc, argv, setup);
}
